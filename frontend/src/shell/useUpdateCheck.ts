import { onBeforeUnmount, reactive } from 'vue'
import { createChannel, invoke } from '../bridge'
import { formatUserError } from './formatUserError'
import { message } from './message'
import { escapeHtml, renderReleaseNotes } from './releaseNotes'
import {
  applyUpdateProgress,
  emptyDownloadState,
  isDeclined,
  useUpdateState,
  type AppUpdateMetadata,
  type UpdateOffer,
} from './update'

export const STARTUP_UPDATE_CHECK_DELAY_MS = 10_000

/** The update check (silent once after start-up, or from the menu) and its installation. */
export function useUpdateCheck() {
  const update = useUpdateState()
  const updateOffer = reactive<UpdateOffer>({ visible: false, title: '', lead: '', notesHtml: '', forced: false })
  let answerOffer: ((accepted: boolean) => void) | null = null

  function askUpdateOffer(offer: AppUpdateMetadata): Promise<void> {
    const version = escapeHtml(String(offer.version ?? ''))
    const forced = offer.isForceUpdate === true
    Object.assign(updateOffer, {
      visible: true,
      forced,
      title: forced ? '发现强制更新' : '发现新版本',
      lead: forced
        ? `检测到强制更新 <strong>v${version}</strong>，更新完成前将无法继续使用当前版本。`
        : `检测到新版本 <strong>v${version}</strong>，是否立即下载安装？`,
      notesHtml: renderReleaseNotes(offer.notes),
    })
    return new Promise((resolve, reject) => {
      answerOffer = (accepted) => {
        updateOffer.visible = false
        answerOffer = null
        if (accepted) resolve()
        else reject('cancel')
      }
    })
  }

  /** The user's answer to the offer dialog. */
  function answerUpdateOffer(accepted: boolean) {
    answerOffer?.(accepted)
  }

  async function handleCheckForUpdate(options: { silentWhenNone?: boolean; silentErrors?: boolean } = {}) {
    if (update.flags.checking || update.download.isDownloading) return
    update.flags.checking = true
    let stage: 'check' | 'download' = 'check'
    try {
      const offer = await invoke<AppUpdateMetadata | null>('fetch_app_update')
      if (!offer) {
        if (!options.silentWhenNone) message.success('当前已是最新版本')
        return
      }
      await askUpdateOffer(offer)
      stage = 'download'
      Object.assign(update.download, {
        ...emptyDownloadState(),
        isDownloading: true,
        version: String(offer.version ?? ''),
        phase: '正在下载更新包...',
      })
      const channel = await createChannel((msg) => applyUpdateProgress(update.download, msg))
      try {
        await invoke('install_app_update', { metadata: offer, onEvent: channel.arg })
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
      if (stage === 'download' && update.download.progress >= 100) window.setTimeout(reset, 1200)
      else reset()
    }
  }

  let startupCheckDone = false
  let startupTimer: number | null = null
  /** Once per page load, a while after the working views open. */
  function triggerStartupUpdateCheck() {
    if (startupCheckDone) return
    startupCheckDone = true
    startupTimer = window.setTimeout(() => {
      startupTimer = null
      void handleCheckForUpdate({ silentWhenNone: true, silentErrors: true })
    }, STARTUP_UPDATE_CHECK_DELAY_MS)
  }

  onBeforeUnmount(() => {
    if (startupTimer !== null) window.clearTimeout(startupTimer)
  })

  return { update, updateOffer, answerUpdateOffer, handleCheckForUpdate, triggerStartupUpdateCheck }
}
