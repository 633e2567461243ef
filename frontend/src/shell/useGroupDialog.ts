import { reactive, ref, type Ref } from 'vue'
import { invoke } from '../bridge'
import { message } from './message'
import { goldGroupPoints, type ChallengeRecord } from './challenge'

interface GroupRecord {
  groupName?: string
  qrUrl?: string
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error.trim()
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message).trim()
  return ''
}

/** The community group look-ups of the menu and the dialog that shows their QR code. */
export function useGroupDialog(challengeRecord: Ref<ChallengeRecord | null>, submittedCount: Ref<number>) {
  const isGoldGroupLoading = ref(false)
  const isMasterGroupLoading = ref(false)
  // qrFailed: the code's image did not load; the dialog shows its link as text instead.
  const groupDialog = reactive<{ visible: boolean; record: GroupRecord | null; title: string; hint: string; qrFailed: boolean }>({
    visible: false,
    record: null,
    title: '申请金牌群',
    hint: '请扫码加入金牌群',
    qrFailed: false,
  })

  async function requestGoldGroup() {
    if (isGoldGroupLoading.value) return
    isGoldGroupLoading.value = true
    try {
      const level = typeof challengeRecord.value?.level === 'string' ? challengeRecord.value.level.trim() : ''
      const record = await invoke<GroupRecord>('app_get_gold_group_qr', {
        input: { points: goldGroupPoints(challengeRecord.value, submittedCount.value), userLevel: level },
      })
      Object.assign(groupDialog, { record, title: '申请金牌群', hint: '请扫码加入金牌群', visible: true, qrFailed: false })
    } catch (error) {
      groupDialog.record = null
      message.error(errorText(error) || '获取金牌群二维码失败')
    } finally {
      isGoldGroupLoading.value = false
    }
  }

  async function requestMasterGroup() {
    if (isMasterGroupLoading.value) return
    isMasterGroupLoading.value = true
    try {
      const record = await invoke<GroupRecord>('app_get_master_group_qr')
      Object.assign(groupDialog, { record, title: '申请顾问群', hint: '请使用微信扫码加入顾问群', visible: true, qrFailed: false })
    } catch (error) {
      groupDialog.record = null
      message.error(errorText(error) || '获取顾问群二维码失败')
    } finally {
      isMasterGroupLoading.value = false
    }
  }

  /** Closed and empty, with the gold titles. */
  function resetGroupDialog() {
    Object.assign(groupDialog, { visible: false, record: null, title: '申请金牌群', hint: '请扫码加入金牌群', qrFailed: false })
  }

  return { groupDialog, isGoldGroupLoading, isMasterGroupLoading, requestGoldGroup, requestMasterGroup, resetGroupDialog }
}
