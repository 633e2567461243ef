import type { ComputedRef, InjectionKey, Ref } from 'vue'
import { inject } from 'vue'
import type { AlphaSyncStatus } from './alphaSync'

export interface BrainLoginForm {
  username: string
  password: string
}

export interface BrainBiometricState {
  visible: boolean
  url: string
  polling: boolean
}

/** What the shell shares with the sign-in and first-synchronisation pages. */
export interface AppShellContext {
  appName: Ref<string>
  bootstrapMessage: Ref<string>
  isSubmittingBrainLogin: Ref<boolean>
  brainLoginStatusText: Ref<string>
  brainLoginForm: BrainLoginForm
  brainBiometricState: BrainBiometricState
  isBrainConsultant: Ref<boolean>
  isBrainReferral: Ref<boolean>
  isStartingAlphaSync: Ref<boolean>
  alphaSyncStatus: Ref<AlphaSyncStatus>
  alphaSyncProgress: ComputedRef<number>
  alphaSyncCounterText: ComputedRef<string>
  alphaSyncEtaLabel: ComputedRef<string>
  handleBrainVerify(): Promise<void>
  closeBrainBiometricDialog(): void
  copyBrainBiometricUrl(): Promise<void>
  completeBrainBiometricLogin(): Promise<void>
  handleRecheckEnvironment(): Promise<void>
  startInitialAlphaSync(): Promise<void>
  /** Leaves the first-sync page after a synchronisation that left alphas out. */
  enterAfterPartialAlphaSync(): void
}

export const APP_SHELL_CONTEXT: InjectionKey<AppShellContext> = Symbol('app-shell-context')

export function useAppShell(): AppShellContext {
  const context = inject(APP_SHELL_CONTEXT)
  if (!context) throw new Error('app-shell-context is not provided')
  return context
}
