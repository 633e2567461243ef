import { reactive } from 'vue'

export type MessageKind = 'success' | 'warning' | 'error' | 'info'

export interface Toast {
  id: number
  kind: MessageKind
  text: string
}

export const toasts = reactive<Toast[]>([])
let nextId = 1

function show(kind: MessageKind, text: string, durationMs = 3000) {
  const toast = { id: nextId++, kind, text }
  toasts.push(toast)
  window.setTimeout(() => {
    const index = toasts.findIndex((t) => t.id === toast.id)
    if (index >= 0) toasts.splice(index, 1)
  }, durationMs)
}

export const message = {
  success: (text: string) => show('success', text),
  warning: (text: string, durationMs?: number) => show('warning', text, durationMs),
  error: (text: string) => show('error', text, 4500),
  info: (text: string) => show('info', text),
}
