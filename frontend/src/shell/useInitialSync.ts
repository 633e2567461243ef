import { computed, onBeforeUnmount, ref } from 'vue'
import { invoke } from '../bridge'
import { formatDuration } from './format'
import { formatUserError } from './formatUserError'
import { message } from './message'
import { timingConfig } from './timing'
import {
  INITIAL_SYNC_PHASE,
  SyncEstimator,
  initialSyncStatus,
  readSyncStatus,
  syncCounterText,
  syncLeftOutCount,
  syncProgress,
  type AlphaSyncStatus,
} from './alphaSync'
import { JobStatusOrder } from './jobStatus'
import type { ShellModeState } from './shellMode'

export const SYNC_POLL_INTERVAL_MS = 1500

/** The first synchronisation of an empty workspace: its start, polling and time estimate. */
export function useInitialSync(mode: ShellModeState) {
  const isStartingAlphaSync = ref(false)
  const alphaSyncStatus = ref<AlphaSyncStatus>(initialSyncStatus())
  const estimator = new SyncEstimator()
  const alphaSyncEtaMs = ref<number | null>(null)

  const alphaSyncProgress = computed(() => syncProgress(alphaSyncStatus.value))
  const alphaSyncCounterText = computed(() => syncCounterText(alphaSyncStatus.value))
  const alphaSyncEtaLabel = computed(() =>
    alphaSyncStatus.value.isRunning && alphaSyncEtaMs.value !== null ? `预计剩余 ${formatDuration(alphaSyncEtaMs.value)}` : '',
  )

  function showSyncStatus(status: AlphaSyncStatus) {
    alphaSyncStatus.value = status
    estimator.apply(status, timingConfig(), Date.now())
    alphaSyncEtaMs.value = estimator.remainingMs
  }
  // The core's statuses (answers and polls), in the job's own order.
  const order = new JobStatusOrder<AlphaSyncStatus>((s) => s.scannedCount)
  function applySyncStatus(incoming: AlphaSyncStatus): AlphaSyncStatus | null {
    const status = order.take(incoming)
    if (status) showSyncStatus(status)
    return status
  }

  let syncPollTimer: number | null = null
  function stopAlphaSyncPolling() {
    if (syncPollTimer !== null) window.clearInterval(syncPollTimer)
    syncPollTimer = null
  }
  function startAlphaSyncPolling() {
    if (syncPollTimer !== null) return
    syncPollTimer = window.setInterval(pollAlphaSync, SYNC_POLL_INTERVAL_MS)
  }
  async function pollAlphaSync() {
    let answer: AlphaSyncStatus
    try {
      answer = readSyncStatus(await invoke('brain_get_alpha_sync_status'))
    } catch {
      return
    }
    if (syncPollTimer === null) return
    const status = applySyncStatus(answer)
    if (!status) return
    if (mode.alphaBootstrapRequired.value && !status.isRunning && status.hasAttempted && status.succeeded) {
      stopAlphaSyncPolling()
      // Alphas left out: the first-sync page tells how many and offers to sync again
      // or to go on; it does not move on by itself.
      if (syncLeftOutCount(status) > 0) return
      mode.alphaBootstrapRequired.value = false
      message.success('线上 Alpha 数据同步完成，正在进入主界面')
    }
  }

  function enterAfterPartialAlphaSync() {
    mode.alphaBootstrapRequired.value = false
    stopAlphaSyncPolling()
  }

  /** True when the shell may go on to the working views. */
  async function ensureInitialAlphaBootstrap(): Promise<boolean> {
    const state = await invoke<{ alphaCount?: number; requiresInitialSync?: boolean; movedAsideNotice?: string }>(
      'brain_get_alpha_bootstrap_state',
    )
    if (typeof state?.movedAsideNotice === 'string') message.warning(state.movedAsideNotice, 12_000)
    if (state?.requiresInitialSync === true) {
      mode.alphaBootstrapRequired.value = true
      mode.brainAuthRequired.value = false
      let current: AlphaSyncStatus | null = null
      try {
        current = readSyncStatus(await invoke('brain_get_alpha_sync_status'))
        applySyncStatus(current)
      } catch {
        // the polling below reads it again
      }
      startAlphaSyncPolling()
      if (!current?.isRunning) await startInitialAlphaSync()
      return false
    }
    mode.alphaBootstrapRequired.value = false
    stopAlphaSyncPolling()
    return true
  }

  async function startInitialAlphaSync() {
    if (isStartingAlphaSync.value) return
    isStartingAlphaSync.value = true
    // The shell's own guess until the core answers; not the core's word.
    showSyncStatus({ ...initialSyncStatus(), isRunning: true, phase: INITIAL_SYNC_PHASE })
    try {
      const answer = await invoke('brain_sync_all_alphas', { request: { dateCreatedGte: null, dateCreatedLte: null } })
      applySyncStatus(readSyncStatus(answer))
      // A poll may have seen the end already and left the first-sync page.
      if (mode.alphaBootstrapRequired.value) startAlphaSyncPolling()
    } catch (error) {
      message.error(formatUserError(error, '启动线上 Alpha 同步失败'))
    } finally {
      isStartingAlphaSync.value = false
    }
  }

  onBeforeUnmount(stopAlphaSyncPolling)

  return {
    isStartingAlphaSync,
    alphaSyncStatus,
    alphaSyncProgress,
    alphaSyncCounterText,
    alphaSyncEtaLabel,
    ensureInitialAlphaBootstrap,
    startInitialAlphaSync,
    enterAfterPartialAlphaSync,
    stopAlphaSyncPolling,
  }
}

export type InitialSync = ReturnType<typeof useInitialSync>
