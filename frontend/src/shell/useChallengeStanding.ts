import { ref, watch, type Ref } from 'vue'
import { invoke } from '../bridge'
import { message } from './message'
import type { ChallengeRecord } from './challenge'

export const CHALLENGE_KEY = 'brain.challengeLeaderboard'
export const CHALLENGE_REFRESH_DELAY_MS = 2600
export const SUBMITTED_COUNT_DELAY_MS = 400

function cachedChallenge(): ChallengeRecord | null {
  try {
    const text = localStorage.getItem(CHALLENGE_KEY)
    const value = text ? JSON.parse(text) : null
    return value && typeof value === 'object' ? value : null
  } catch {
    return null
  }
}

/**
 * The user's challenge standing and submitted-alpha count for the header: cached between
 * page loads, refreshed once a while after the working views open, never for consultants.
 */
export function useChallengeStanding(isBrainConsultant: Ref<boolean>, isReady: () => boolean) {
  const challengeRecord = ref<ChallengeRecord | null>(null)
  const submittedCount = ref(0)
  const isChallengeRefreshing = ref(false)

  async function refreshChallenge(silent = true) {
    if (isBrainConsultant.value) {
      challengeRecord.value = null
      return
    }
    if (isChallengeRefreshing.value) return
    isChallengeRefreshing.value = true
    try {
      const answer = await invoke<ChallengeRecord | null>('brain_get_challenge_leaderboard')
      const empty = !answer || (typeof answer === 'object' && Object.keys(answer).length === 0)
      try {
        if (empty) localStorage.removeItem(CHALLENGE_KEY)
        else localStorage.setItem(CHALLENGE_KEY, JSON.stringify(answer))
      } catch {
        // storage full or refused: the record still shows
      }
      challengeRecord.value = empty ? null : answer
    } catch {
      challengeRecord.value = challengeRecord.value ?? cachedChallenge()
      if (!silent) message.error('获取 Brain 积分信息失败')
    } finally {
      isChallengeRefreshing.value = false
    }
  }

  async function refreshSubmittedCount(silent = true) {
    try {
      const answer = await invoke<{ overview?: { submittedCount?: number } }>('brain_get_stats_dashboard')
      const count = Number(answer?.overview?.submittedCount ?? 0)
      submittedCount.value = Number.isFinite(count) ? Math.max(0, count) : 0
    } catch (error) {
      submittedCount.value = 0
      if (!silent) message.error(typeof error === 'string' && error.trim() ? error : '获取已提交 Alpha 数量失败')
    }
  }

  let timers: number[] = []
  function clearTimers() {
    timers.forEach((t) => window.clearTimeout(t))
    timers = []
  }

  /** Entering the working views: the cached record now, fresh ones a little later. */
  function enterReady() {
    challengeRecord.value = isBrainConsultant.value ? null : cachedChallenge()
    submittedCount.value = 0
    if (!isBrainConsultant.value) {
      timers.push(window.setTimeout(() => void refreshChallenge(), CHALLENGE_REFRESH_DELAY_MS))
      timers.push(window.setTimeout(() => void refreshSubmittedCount(), SUBMITTED_COUNT_DELAY_MS))
    }
  }
  function leaveReady() {
    clearTimers()
    challengeRecord.value = cachedChallenge()
    submittedCount.value = 0
  }

  watch(isBrainConsultant, (consultant) => {
    if (consultant) {
      challengeRecord.value = null
      submittedCount.value = 0
      return
    }
    challengeRecord.value = cachedChallenge()
    if (isReady()) {
      void refreshChallenge()
      void refreshSubmittedCount()
    }
  })

  return { challengeRecord, submittedCount, isChallengeRefreshing, refreshChallenge, enterReady, leaveReady, dispose: clearTimers }
}
