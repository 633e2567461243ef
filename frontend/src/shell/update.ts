import { reactive, computed } from 'vue'
import { formatBytes } from './format'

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

/** What the offer dialog shows of a newer version. */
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
