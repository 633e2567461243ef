import { reactive, computed } from 'vue'
import { createChannel, invoke } from '../bridge'
import { formatBytes } from './format'
import { formatUserError } from './formatUserError'
import { message } from './message'
import { escapeHtml, renderReleaseNotes } from './releaseNotes'

export interface AppUpdateMetadata {
  currentVersion?: string | null
  version?: string | null
  notes?: string | null
  pubDate?: string | null
  isForceUpdate?: boolean | null
  downloadUrl?: string | null
  signature?: string | null
  [key: string]: unknown
}

/** What the offer dialog shows of a newer version; the lead and the notes are built from escaped text only. */
export interface UpdateOffer {
  visible: boolean
  title: string
  lead: string
  notesHtml: string
  forced: boolean
}

export interface UpdateDownloadState {
  isDownloading: boolean
  version: string
  phase: string
  totalBytes: number
  downloadedBytes: number
  progress: number
}

export function emptyDownloadState(): UpdateDownloadState {
  return { isDownloading: false, version: '', phase: '', totalBytes: 0, downloadedBytes: 0, progress: 0 }
}

/** Applies one progress message of the installation channel. */
export function applyUpdateProgress(state: UpdateDownloadState, message: unknown) {
  const m = (message && typeof message === 'object' ? message : {}) as { event?: string; data?: Record<string, unknown> }
  if (m.event === 'Started') {
    const length = Number(m.data?.contentLength)
    state.phase = '正在下载更新包...'
    state.totalBytes = Number.isFinite(length) && length > 0 ? length : 0
    state.downloadedBytes = 0
    state.progress = 0
  } else if (m.event === 'Progress') {
    const chunk = Number(m.data?.chunkLength)
    if (Number.isFinite(chunk) && chunk > 0) state.downloadedBytes += chunk
    if (state.totalBytes > 0) {
      state.progress = Math.min(100, Math.max(0, Math.round((state.downloadedBytes / state.totalBytes) * 100)))
    }
  } else if (m.event === 'Finished') {
    state.phase = '下载完成，正在启动安装...'
    state.progress = 100
  }
}

export function updateButtonText(checking: boolean, state: UpdateDownloadState): string {
  if (checking && !state.isDownloading) return '检查中...'
  if (state.isDownloading) return state.progress > 0 ? `更新中 ${state.progress}%` : '更新中...'
  return '检查更新'
}

export function updateProgressDetail(state: UpdateDownloadState): string {
  if (!state.isDownloading) return ''
  if (state.totalBytes > 0) return `${formatBytes(state.downloadedBytes)} / ${formatBytes(state.totalBytes)}`
  if (state.downloadedBytes > 0) return formatBytes(state.downloadedBytes)
  return ''
}

/** A declined offer dialog rejects with "cancel" or "close"; that is no error to show. */
export function isDeclined(error: unknown): boolean {
  const text = (typeof error === 'string' ? error : error instanceof Error ? error.message : String(error ?? '')).toLowerCase()
  return text.includes('cancel') || text.includes('close')
}

export function useUpdateState() {
  const download = reactive(emptyDownloadState())
  const flags = reactive({ checking: false })
  const buttonText = computed(() => updateButtonText(flags.checking, download))
  const detail = computed(() => updateProgressDetail(download))
  return { download, flags, buttonText, detail }
}

export interface UpdateCheckOptions {
  silentWhenNone?: boolean
  silentErrors?: boolean
}

/** An offer this build can install: without a download it is not shown, forced or not. */
export function isInstallableOffer(offer: AppUpdateMetadata | null | undefined): offer is AppUpdateMetadata {
  return !!offer && typeof offer.downloadUrl === 'string' && typeof offer.signature === 'string'
}

export const STARTUP_UPDATE_CHECK_DELAY_MS = 10_000
const RESET_AFTER_FINISHED_MS = 1200

/** The update check, its offer dialog and the installation with its progress. */
export function useAppUpdater() {
  const update = useUpdateState()
  const offer = reactive<UpdateOffer>({ visible: false, title: '', lead: '', notesHtml: '', forced: false })
  let answer: ((accepted: boolean) => void) | null = null

  function ask(metadata: AppUpdateMetadata): Promise<void> {
    const version = escapeHtml(String(metadata.version ?? ''))
    const forced = metadata.isForceUpdate === true
    Object.assign(offer, {
      visible: true,
      forced,
      title: forced ? '发现强制更新' : '发现新版本',
      lead: forced
        ? `检测到强制更新 <strong>v${version}</strong>，更新完成前将无法继续使用当前版本。`
        : `检测到新版本 <strong>v${version}</strong>，是否立即下载安装？`,
      notesHtml: renderReleaseNotes(metadata.notes),
    })
    return new Promise((resolve, reject) => {
      answer = (accepted) => {
        offer.visible = false
        answer = null
        if (accepted) resolve()
        else reject('cancel')
      }
    })
  }

  function answerOffer(accepted: boolean) {
    // A forced offer has no way out but installing.
    if (!accepted && offer.forced) return
    answer?.(accepted)
  }

  async function checkForUpdate(options: UpdateCheckOptions = {}) {
    if (update.flags.checking || update.download.isDownloading) return
    update.flags.checking = true
    let stage: 'check' | 'download' = 'check'
    try {
      const metadata = await invoke<AppUpdateMetadata | null>('fetch_app_update')
      if (!isInstallableOffer(metadata)) {
        if (!options.silentWhenNone) message.success('当前已是最新版本')
        return
      }
      await ask(metadata)
      stage = 'download'
      Object.assign(update.download, {
        ...emptyDownloadState(),
        isDownloading: true,
        version: String(metadata.version ?? ''),
        phase: '正在下载更新包...',
      })
      const channel = await createChannel((msg) => applyUpdateProgress(update.download, msg))
      try {
        await invoke('install_app_update', { metadata, onEvent: channel.arg })
      } finally {
        channel.close()
      }
      update.download.phase = '更新包已安装，应用即将重启...'
    } catch (error) {
      if (isDeclined(error) || options.silentErrors) return
      message.error(
        formatUserError(error, stage === 'download' ? '下载安装更新失败，请稍后重试' : '检查更新失败，请稍后重试'),
      )
    } finally {
      update.flags.checking = false
      const reset = () => Object.assign(update.download, emptyDownloadState())
      if (stage === 'download' && update.download.progress >= 100) window.setTimeout(reset, RESET_AFTER_FINISHED_MS)
      else reset()
    }
  }

  let startupCheckDone = false
  let startupTimer: number | null = null
  /** Once per page load, 10 s after the shell first becomes ready; silent in both respects. */
  function triggerStartupUpdateCheck() {
    if (startupCheckDone) return
    startupCheckDone = true
    startupTimer = window.setTimeout(() => {
      startupTimer = null
      void checkForUpdate({ silentWhenNone: true, silentErrors: true })
    }, STARTUP_UPDATE_CHECK_DELAY_MS)
  }

  function dispose() {
    if (startupTimer !== null) window.clearTimeout(startupTimer)
    startupTimer = null
  }

  return { update, offer, answerOffer, checkForUpdate, triggerStartupUpdateCheck, dispose }
}
