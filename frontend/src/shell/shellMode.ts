import { computed, ref } from 'vue'

export type ShellMode = 'loading' | 'brain' | 'alphaSync' | 'ready'

/** The route each start-up mode keeps the page on. */
export const MODE_ROUTES: Record<Exclude<ShellMode, 'ready'>, string> = {
  loading: 'loading',
  brain: 'brain-login',
  alphaSync: 'alpha-bootstrap',
}
export const STARTUP_ROUTES = Object.values(MODE_ROUTES)

/**
 * The start-up state machine: loading, then sign-in while BRAIN needs it, then the first
 * synchronisation while the workspace is empty, then the working views. Sign-in and the
 * first synchronisation write its flags; the shell routes by the mode.
 */
export function useShellMode() {
  const isBootstrapping = ref(true)
  const bootstrapMessage = ref('正在检测当前环境...')
  const brainAuthRequired = ref(false)
  const alphaBootstrapRequired = ref(false)
  const authScreenMode = computed<ShellMode>(() => {
    if (isBootstrapping.value) return 'loading'
    if (brainAuthRequired.value) return 'brain'
    if (alphaBootstrapRequired.value) return 'alphaSync'
    return 'ready'
  })
  return { isBootstrapping, bootstrapMessage, brainAuthRequired, alphaBootstrapRequired, authScreenMode }
}

export type ShellModeState = ReturnType<typeof useShellMode>
