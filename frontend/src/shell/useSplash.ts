import { watch, type Ref } from 'vue'
import { invoke } from '../bridge'
import type { ShellMode } from './shellMode'

/** Closes the splash window the first time the shell leaves its loading mode. */
export function useSplashClose(mode: Ref<ShellMode>) {
  let closed = false
  let inFlight = false
  watch(mode, async (value) => {
    if (value === 'loading' || closed || inFlight) return
    inFlight = true
    try {
      await invoke('close_startup_splashscreen')
      closed = true
    } catch {
      // one more attempt at the next change of mode
    } finally {
      inFlight = false
    }
  })
}
