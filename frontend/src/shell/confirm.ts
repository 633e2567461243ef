import { reactive } from 'vue'

export interface ConfirmState {
  visible: boolean
  title: string
  text: string
  ok: string
  cancel: string | null // null: the dialog has only the confirming button
}

// A confirmation dialog asked as a promise: `ask` shows it and resolves with the user's
// answer once `answer` is called (by a button, by closing, or false when the view goes away).
export function useConfirm() {
  const state = reactive<ConfirmState>({ visible: false, title: '', text: '', ok: '确认', cancel: '取消' })
  let pending: ((ok: boolean) => void) | null = null

  function ask(title: string, text: string, ok = '确认', cancel: string | null = '取消'): Promise<boolean> {
    Object.assign(state, { visible: true, title, text, ok, cancel })
    return new Promise((resolve) => {
      pending = (yes) => {
        state.visible = false
        pending = null
        resolve(yes)
      }
    })
  }
  function answer(yes: boolean) {
    pending?.(yes)
  }
  return { state, ask, answer }
}
