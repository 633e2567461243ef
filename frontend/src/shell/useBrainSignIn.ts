import { reactive, ref, watch } from 'vue'
import { invoke } from '../bridge'
import { copyWithTextArea } from './clipboard'
import { formatUserError } from './formatUserError'
import { listenWhileMounted } from './listenWhileMounted'
import { message } from './message'
import type { BrainBiometricState, BrainLoginForm } from './context'
import type { InitialSync } from './useInitialSync'
import type { ShellModeState } from './shellMode'

interface LoginAnswer {
  status?: string
  biometricUrl?: string
  biometric_url?: string
  authentication?: { userId?: string; permissions?: unknown }
  stored_user?: { brainUserId?: string }
}

export interface BiometricDemand {
  biometricUrl?: unknown
  message?: unknown
}

function hasPermission(permissions: unknown, wanted: string): boolean {
  return Array.isArray(permissions) && permissions.some((p) => typeof p === 'string' && p.toUpperCase() === wanted)
}

/**
 * BRAIN sign-in: the start-up check of the saved session, the password form, the face
 * re-authentication dialog (also when a running step pauses for it), and the signed-in
 * user with their permissions.
 */
export function useBrainSignIn(mode: ShellModeState, initialSync: InitialSync) {
  const brainUserId = ref('')
  const isBrainConsultant = ref(false)
  const isBrainReferral = ref(false)
  const isSubmittingBrainLogin = ref(false)
  const brainLoginStatusText = ref('')
  const brainLoginForm = reactive<BrainLoginForm>({ username: '', password: '' })
  const brainBiometricState = reactive<BrainBiometricState>({ visible: false, url: '', polling: false })

  // Trimmed on every change, as typed.
  watch(
    () => [brainLoginForm.username, brainLoginForm.password],
    ([username, password]) => {
      if (username !== username.trim()) brainLoginForm.username = username.trim()
      if (password !== password.trim()) brainLoginForm.password = password.trim()
    },
  )

  function resetBiometricDialog() {
    brainBiometricState.visible = false
    brainBiometricState.polling = false
    brainBiometricState.url = ''
  }

  function showBrainLogin() {
    brainUserId.value = ''
    isBrainConsultant.value = false
    isBrainReferral.value = false
    mode.brainAuthRequired.value = true
    mode.alphaBootstrapRequired.value = false
    initialSync.stopAlphaSyncPolling()
    resetBiometricDialog()
  }

  function handleBrainBiometricRequired(input: BiometricDemand | null) {
    showBrainLogin()
    const url = typeof input?.biometricUrl === 'string' ? input.biometricUrl.trim() : ''
    brainBiometricState.url = url
    brainBiometricState.visible = url !== ''
    const text = typeof input?.message === 'string' && input.message.trim() !== '' ? input.message : ''
    message.warning(text || '当前 Brain 账号需要重新完成人脸认证')
  }

  // The sign-in page stays up until the bootstrap check has answered, so the working views
  // never flash (and "ready" is not entered) before the first-sync page takes over.
  function takeAuthentication(answer: LoginAnswer) {
    brainUserId.value = answer.authentication?.userId ?? answer.stored_user?.brainUserId ?? ''
    isBrainConsultant.value = hasPermission(answer.authentication?.permissions, 'CONSULTANT')
    isBrainReferral.value = hasPermission(answer.authentication?.permissions, 'REFERRAL')
  }

  // Both ways of signing in end here: the user taken, the workspace checked, then onward.
  async function enterSignedIn(answer: LoginAnswer) {
    takeAuthentication(answer)
    brainLoginStatusText.value = '正在准备本地数据...'
    await initialSync.ensureInitialAlphaBootstrap()
    mode.brainAuthRequired.value = false
    message.success('WorldQuant Brain 账号验证成功')
  }

  async function handleBrainVerify() {
    if (isSubmittingBrainLogin.value) return
    isSubmittingBrainLogin.value = true
    brainLoginStatusText.value = '正在校验 WorldQuant Brain 账号...'
    try {
      brainLoginForm.username = brainLoginForm.username.trim()
      brainLoginForm.password = brainLoginForm.password.trim()
      const answer = await invoke<LoginAnswer>('brain_login', {
        input: { username: brainLoginForm.username, password: brainLoginForm.password },
      })
      if (answer?.status === 'biometricRequired') {
        brainBiometricState.url = String(answer.biometricUrl ?? answer.biometric_url ?? '').trim()
        brainBiometricState.visible = true
        brainBiometricState.polling = false
        brainLoginStatusText.value = ''
        message.warning('请先在浏览器完成人脸认证')
        return
      }
      brainLoginStatusText.value = '正在同步 Brain 账号信息...'
      await enterSignedIn(answer)
    } catch (error) {
      showBrainLogin()
      message.error(formatUserError(error, '验证失败'))
    } finally {
      isSubmittingBrainLogin.value = false
      brainLoginStatusText.value = ''
    }
  }

  function closeBrainBiometricDialog() {
    if (brainBiometricState.polling) return
    brainBiometricState.visible = false
  }

  async function copyBrainBiometricUrl() {
    const url = brainBiometricState.url.trim()
    if (url === '') return
    try {
      if (navigator.clipboard?.writeText) {
        await navigator.clipboard.writeText(url)
        message.success('已复制认证链接')
        return
      }
    } catch {
      // try the text-area way below
    }
    if (copyWithTextArea(url)) message.success('已复制认证链接')
    else message.error('复制失败，请手动复制链接')
  }

  async function completeBrainBiometricLogin() {
    if (brainBiometricState.polling) return
    brainBiometricState.polling = true
    brainLoginStatusText.value = '正在确认人脸认证结果...'
    try {
      const answer = await invoke<LoginAnswer>('brain_complete_biometric_login', {
        input: { username: brainLoginForm.username.trim(), password: brainLoginForm.password.trim() },
      })
      resetBiometricDialog()
      await enterSignedIn(answer)
    } catch (error) {
      message.error(formatUserError(error, '人脸认证确认失败'))
    } finally {
      brainBiometricState.polling = false
      brainLoginStatusText.value = ''
    }
  }

  /** Start-up check of the BRAIN session; true when a user is signed in. */
  async function verifyBrainAtStartup(): Promise<boolean> {
    mode.bootstrapMessage.value = '正在验证 WorldQuant Brain 环境...'
    try {
      const state = await invoke<{
        authenticated?: boolean
        userId?: string | null
        isConsultant?: boolean
        isReferral?: boolean
        biometricRequired?: boolean
        biometricUrl?: string | null
      }>('brain_bootstrap_auth_state')
      if (state?.authenticated) {
        brainUserId.value = state.userId ?? ''
        isBrainConsultant.value = state.isConsultant === true
        isBrainReferral.value = state.isReferral === true
        mode.brainAuthRequired.value = false
        return true
      }
      if (state?.biometricRequired) {
        handleBrainBiometricRequired({ biometricUrl: state.biometricUrl, message: '当前 Brain 账号需要重新完成人脸认证' })
        return false
      }
      showBrainLogin()
      return false
    } catch (error) {
      showBrainLogin()
      message.error(formatUserError(error, 'WorldQuant Brain 验证失败'))
      return false
    }
  }

  async function bootstrapApp() {
    mode.brainAuthRequired.value = false
    mode.alphaBootstrapRequired.value = false
    try {
      if (await verifyBrainAtStartup()) {
        // Checked before leaving the loading page, so the working views do not flash.
        try {
          await initialSync.ensureInitialAlphaBootstrap()
        } catch (error) {
          message.error(formatUserError(error, '检查本地 Alpha 数据失败'))
        }
      }
    } finally {
      mode.isBootstrapping.value = false
    }
  }

  async function handleRecheckEnvironment() {
    mode.isBootstrapping.value = true
    await bootstrapApp()
  }

  // A run that pauses for the face check sends the page back to the sign-in dialog.
  listenWhileMounted<BiometricDemand>('brain:biometric-required', ({ payload }) => {
    handleBrainBiometricRequired(payload ?? null)
  })

  return {
    brainUserId,
    isBrainConsultant,
    isBrainReferral,
    isSubmittingBrainLogin,
    brainLoginStatusText,
    brainLoginForm,
    brainBiometricState,
    handleBrainVerify,
    closeBrainBiometricDialog,
    copyBrainBiometricUrl,
    completeBrainBiometricLogin,
    handleBrainBiometricRequired,
    bootstrapApp,
    handleRecheckEnvironment,
  }
}
