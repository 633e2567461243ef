import { formatScore } from './format'

export type ChallengeTone = 'gold' | 'silver' | 'bronze' | 'base' | 'consultant'

export interface ChallengeRecord {
  score?: unknown
  level?: unknown
  [key: string]: unknown
}

export function challengeScore(record: ChallengeRecord | null | undefined): number | null {
  const score = record?.score
  return typeof score === 'number' && Number.isFinite(score) ? score : null
}

/** Tier from the unrounded score, so 9999.6 is still silver. */
export function challengeTier(score: number | null): { tone: ChallengeTone; label: string } {
  if (score === null) return { tone: 'base', label: '--' }
  if (score >= 10000) return { tone: 'gold', label: '金牌' }
  if (score >= 5000) return { tone: 'silver', label: '银牌' }
  if (score >= 2000) return { tone: 'bronze', label: '铜牌' }
  return { tone: 'base', label: '普通' }
}

export interface Pill {
  tone: string
  label: string
  hint: string
  icon: string
}

export function challengePill(record: ChallengeRecord | null, consultant: boolean): Pill {
  if (consultant) return { tone: 'consultant', label: '顾问', hint: '当前 Brain 账号为顾问权限账号', icon: 'crown' }
  const score = challengeScore(record)
  const tier = challengeTier(score)
  const scoreText = score === null ? '--' : formatScore(score)
  const level = typeof record?.level === 'string' && record.level.trim() !== '' ? record.level.trim() : '--'
  const hint =
    score === null
      ? 'Brain Challenge 积分信息尚未刷新，可点击右侧按钮手动获取'
      : `Brain Challenge 等级：${level}；当前积分：${scoreText}；当前档位：${tier.label}`
  return { tone: tier.tone, label: `${tier.label} · ${scoreText}`, hint, icon: 'military_tech' }
}

/** Points sent with the gold-group request. */
export function goldGroupPoints(record: ChallengeRecord | null, submittedCount: number): number {
  const points = Math.round(challengeScore(record) ?? 0)
  return submittedCount >= 10 ? Math.max(points, 10000) : Math.max(points, 0)
}

export interface RateLimitState {
  limit: number | null
  remaining: number | null
  resetSeconds: number | null
  updatedAt: string | null
}

export const EMPTY_RATE_LIMIT: RateLimitState = { limit: null, remaining: null, resetSeconds: null, updatedAt: null }

export function readRateLimit(value: unknown): RateLimitState {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>
  const num = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : null)
  return {
    limit: num(v.limit),
    remaining: num(v.remaining),
    resetSeconds: num(v.resetSeconds),
    updatedAt: typeof v.updatedAt === 'string' ? v.updatedAt : null,
  }
}

export function quotaPill(rate: RateLimitState): Pill & { fill: number } {
  const known = rate.limit !== null && rate.limit > 0 && rate.remaining !== null
  if (!known) {
    return {
      tone: 'unknown',
      label: '--/--',
      hint: '今日回测额度暂未获取，开始提交回测后会自动更新',
      icon: 'monitoring',
      fill: 0,
    }
  }
  const limit = rate.limit as number
  const remaining = rate.remaining as number
  const used = Math.max(0, limit - remaining)
  const fill = Math.min(100, Math.round((used / limit) * 100))
  let hint = `今日已回测 ${used} 次，可回测 ${remaining} 次，总额度 ${limit} 次`
  if (rate.resetSeconds !== null && rate.resetSeconds > 0) {
    const minutes = Math.floor(rate.resetSeconds / 60)
    const seconds = Math.floor(rate.resetSeconds % 60)
    hint += `；预计 ${minutes}分${seconds}秒 后重置`
  }
  return { tone: 'known', label: `${remaining}/${limit}`, hint, icon: 'monitoring', fill }
}

export interface TaskConcurrencyStatus {
  activeCount: number
  maxConcurrent: number
  availableCount: number
}

export function readConcurrency(value: unknown): TaskConcurrencyStatus {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>
  const num = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : null)
  const activeCount = num(v.activeCount) ?? 0
  const maxConcurrent = num(v.maxConcurrent) ?? 3
  const availableCount = num(v.availableCount) ?? maxConcurrent - activeCount
  return { activeCount, maxConcurrent, availableCount }
}

export function concurrencyPill(status: TaskConcurrencyStatus): Pill & { full: boolean } {
  return {
    tone: status.availableCount <= 0 ? 'full' : 'free',
    label: `${status.activeCount}/${status.maxConcurrent}`,
    hint: `任务并发：${status.activeCount} 运行中 / ${status.maxConcurrent} 上限，剩余可跑 ${status.availableCount}`,
    icon: 'pending_actions',
    full: status.availableCount <= 0,
  }
}
