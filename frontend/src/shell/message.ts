import { reactive, ref } from 'vue'

export type MessageKind = 'success' | 'warning' | 'error' | 'info'

export interface Toast {
  id: number
  kind: MessageKind
  text: string
}

export const toasts = reactive<Toast[]>([])
let nextId = 1

// Open dialogs, the topmost last. While one is open a message shows inside it, one at a
// time (the newer replaces the older), instead of over the page where it would lie on
// the dialog's header.
const openDialogs = reactive<number[]>([])
let nextDialog = 1
/** The message the topmost dialog shows, and when it goes. */
export const dialogNotice = ref<(Toast & { until: number }) | null>(null)
let noticeTimer: number | null = null

function pushToast(kind: MessageKind, text: string, durationMs: number) {
  const toast = { id: nextId++, kind, text }
  toasts.push(toast)
  window.setTimeout(() => {
    const index = toasts.findIndex((t) => t.id === toast.id)
    if (index >= 0) toasts.splice(index, 1)
  }, durationMs)
}

function clearNotice() {
  if (noticeTimer !== null) window.clearTimeout(noticeTimer)
  noticeTimer = null
  dialogNotice.value = null
}

function show(kind: MessageKind, text: string, durationMs = 3000) {
  if (!openDialogs.length) return pushToast(kind, text, durationMs)
  clearNotice()
  dialogNotice.value = { id: nextId++, kind, text, until: Date.now() + durationMs }
  noticeTimer = window.setTimeout(clearNotice, durationMs)
}

/**
 * A dialog that opens: answers its number for `isTopDialog` and `dialogClosed`. Messages
 * still over the page go, as they would lie over the dialog.
 */
export function dialogOpened(): number {
  const id = nextDialog++
  openDialogs.push(id)
  toasts.splice(0)
  return id
}
export const isTopDialog = (id: number) => openDialogs[openDialogs.length - 1] === id

/** A dialog that closes; the message it showed, when the last one closes, goes on over the page. */
export function dialogClosed(id: number) {
  const index = openDialogs.indexOf(id)
  if (index < 0) return
  openDialogs.splice(index, 1)
  const notice = dialogNotice.value
  if (openDialogs.length || !notice) return
  clearNotice()
  const left = notice.until - Date.now()
  if (left > 0) pushToast(notice.kind, notice.text, left)
}

export const message = {
  success: (text: string) => show('success', text),
  warning: (text: string, durationMs?: number) => show('warning', text, durationMs),
  error: (text: string) => show('error', text, 4500),
  info: (text: string) => show('info', text),
}
