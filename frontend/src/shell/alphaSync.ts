import type { RuntimeTimingConfig } from './timing'

export interface AlphaSyncStatus {
  isRunning: boolean
  hasAttempted: boolean
  succeeded: boolean
  phase: string
  scopeLabel?: string | null
  totalCount: number
  scannedCount: number
  syncedCount: number
  skippedCount: number
  failedCount: number
  lastError: string | null
  startedAt: string | null
  finishedAt: string | null
}

export const INITIAL_SYNC_PHASE = '正在准备同步线上 Alpha'

export function initialSyncStatus(): AlphaSyncStatus {
  return {
    isRunning: false,
    hasAttempted: false,
    succeeded: false,
    phase: INITIAL_SYNC_PHASE,
    totalCount: 0,
    scannedCount: 0,
    syncedCount: 0,
    skippedCount: 0,
    failedCount: 0,
    lastError: null,
    startedAt: null,
    finishedAt: null,
  }
}

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0)

/** Reads a status answer or event payload, tolerating missing members. */
export function readSyncStatus(value: unknown): AlphaSyncStatus {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>
  return {
    isRunning: v.isRunning === true,
    hasAttempted: v.hasAttempted === true,
    succeeded: v.succeeded === true,
    phase: typeof v.phase === 'string' ? v.phase : '',
    scopeLabel: typeof v.scopeLabel === 'string' ? v.scopeLabel : null,
    totalCount: count(v.totalCount),
    scannedCount: count(v.scannedCount),
    syncedCount: count(v.syncedCount),
    skippedCount: count(v.skippedCount),
    failedCount: count(v.failedCount),
    lastError: typeof v.lastError === 'string' ? v.lastError : null,
    startedAt: typeof v.startedAt === 'string' ? v.startedAt : null,
    finishedAt: typeof v.finishedAt === 'string' ? v.finishedAt : null,
  }
}

/** Alphas a finished synchronisation left out (failed pages, details or writes). */
export function syncLeftOutCount(status: AlphaSyncStatus): number {
  return !status.isRunning && status.hasAttempted && status.succeeded ? status.failedCount : 0
}

/** The sentence telling that a finished synchronisation left alphas out, else ''. */
export function syncLeftOutText(status: AlphaSyncStatus): string {
  const missing = syncLeftOutCount(status)
  if (missing <= 0) return ''
  return `本次同步有 ${missing} 条记录未能同步，本地 Alpha 库尚不完整，可重新同步补齐`
}

/** Percent shown by the progress bar. */
export function syncProgress(status: AlphaSyncStatus): number {
  if (status.totalCount <= 0) return status.isRunning ? 6 : 0
  const percent = Math.round((status.scannedCount / status.totalCount) * 100)
  return Math.min(100, Math.max(0, percent))
}

export function syncCounterText(status: AlphaSyncStatus): string {
  return (
    `已扫描 ${status.scannedCount} / 总数 ${status.totalCount}（${syncProgress(status)}%）` +
    ` / 新增 ${status.syncedCount} / 跳过 ${status.skippedCount} / 失败 ${status.failedCount}`
  )
}

interface Sample {
  scanned: number
  at: number
}

const MAX_SAMPLES = 40
const MIN_SAMPLE_SPAN = 8

/**
 * Remaining-time estimate of a synchronisation. The estimate never falls below the
 * floor given by the core's own pauses, and once made it only falls.
 */
export class SyncEstimator {
  private samples: Sample[] = []
  remainingMs: number | null = null
  private updatedAt: number | null = null

  reset() {
    this.samples = []
    this.remainingMs = null
    this.updatedAt = null
  }

  apply(status: AlphaSyncStatus, timing: RuntimeTimingConfig, now: number) {
    if (!status.isRunning) {
      this.reset()
      return
    }
    if (this.updatedAt !== null && this.remainingMs !== null) {
      this.remainingMs = Math.max(0, this.remainingMs - (now - this.updatedAt))
    }
    this.updatedAt = now
    const total = status.totalCount
    const scanned = status.scannedCount
    if (total <= 0 || scanned <= 0 || scanned >= total) {
      if (total > 0 && scanned >= total) this.remainingMs = 0
      return
    }
    const floor =
      (total - scanned) * timing.alphaSyncDetailIntervalMs +
      Math.max(0, Math.ceil(total / 100) - Math.ceil(scanned / 100)) * timing.alphaSyncPageIntervalMs

    const last = this.samples[this.samples.length - 1]
    if (last && last.scanned === scanned) last.at = now
    else this.samples.push({ scanned, at: now })
    if (this.samples.length > MAX_SAMPLES) this.samples.splice(0, this.samples.length - MAX_SAMPLES)

    const latest = this.samples[this.samples.length - 1]
    let earlier: Sample | undefined
    for (let i = this.samples.length - 2; i >= 0; i--) {
      if (this.samples[i].scanned <= latest.scanned - MIN_SAMPLE_SPAN) {
        earlier = this.samples[i]
        break
      }
    }
    if (!earlier) {
      this.remainingMs = this.remainingMs === null ? floor : Math.max(floor, this.remainingMs)
      return
    }
    const timeDiff = latest.at - earlier.at
    const countDiff = latest.scanned - earlier.scanned
    if (timeDiff <= 0 || countDiff <= 0) return
    const projected = Math.round((timeDiff / countDiff) * (total - scanned))
    const candidate = Math.max(floor, 0, projected)
    this.remainingMs =
      this.remainingMs === null ? candidate : Math.max(floor, Math.min(this.remainingMs, candidate))
  }
}
