import { formatDuration } from '../shell/format'
import { formatUserError } from '../shell/formatUserError'

/** One alpha of the local library as `brain_list_local_alphas` lists it. */
export interface LocalAlphaItem {
  alphaId: string
  name?: string | null
  expression?: string
  grade?: string | null
  color?: string | null
  tag?: string | null
  region?: string | null
  universe?: string | null
  delay?: number | null
  neutralization?: string | null
  sharpe?: number | null
  fitness?: number | null
  returns?: number | null
  turnover?: number | null
  selfCorrelation?: number | null
  submissionOverride?: boolean
  submissionOverrideReason?: string | null
  status?: string | null
  dateCreated?: string | null
  dateSubmitted?: string | null
}

export const TABS = [
  { name: 'all', label: '全部' },
  { name: 'failed', label: '不达标' },
  { name: 'qualified', label: '达标' },
  { name: 'submittable', label: '可提交' },
  { name: 'submitted', label: '已提交' },
] as const
export type TabName = (typeof TABS)[number]['name']

export const COLORS = [
  { value: 'RED', label: '不达标', kind: 'danger' },
  { value: 'YELLOW', label: '接近达标', kind: 'warning' },
  { value: 'GREEN', label: '达标', kind: 'success' },
  { value: 'BLUE', label: '高质量', kind: 'primary' },
  { value: 'PURPLE', label: '顶级质量', kind: 'info' },
] as const

export const GRADES = [
  { value: 'SPECTACULAR', label: 'Spectacular', icon: 'military_tech' },
  { value: 'EXCELLENT', label: 'Excellent', icon: 'workspace_premium' },
  { value: 'GOOD', label: 'Good', icon: 'verified' },
  { value: 'AVERAGE', label: 'Average', icon: 'remove_moderator' },
  { value: 'INFERIOR', label: 'Inferior', icon: 'warning' },
] as const

export const PAGE_SIZES = [20, 50, 100, 200, 500]

export function gradeOf(grade: string | null | undefined) {
  const key = (grade ?? '').trim().toUpperCase()
  return GRADES.find((g) => g.value === key) ?? null
}
export function colorOf(color: string | null | undefined) {
  const key = (color ?? '').trim().toUpperCase()
  return COLORS.find((c) => c.value === key) ?? null
}

export interface Filters {
  keyword: string
  datasetId: string
  region: string
  stepName: string
  grade: string
  color: string
  dateRange: [string, string] | null
  sharpeGte: number | null
  fitnessGte: number | null
  selfCorrelationLte: number | null
}

export function defaultFilters(): Filters {
  return {
    keyword: '',
    datasetId: '',
    region: '',
    stepName: '',
    grade: '',
    color: '',
    dateRange: null,
    sharpeGte: null,
    fitnessGte: null,
    selfCorrelationLte: null,
  }
}

export interface Sort {
  prop: string | null
  order: 'ascending' | 'descending' | null
}

const textOrNull = (v: string) => (v.trim() === '' ? null : v.trim())
const numberOrNull = (v: number | null) => (typeof v === 'number' && Number.isFinite(v) ? v : null)

/** The `LocalAlphaListQuery` sent to the core. */
export function buildQuery(tab: TabName, f: Filters, sort: Sort, limit: number, offset: number) {
  const sorted = sort.prop !== null && sort.order !== null
  return {
    category: tab === 'all' ? null : tab,
    keyword: textOrNull(f.keyword),
    datasetId: textOrNull(f.datasetId),
    region: textOrNull(f.region),
    stepName: textOrNull(f.stepName),
    grade: textOrNull(f.grade),
    color: textOrNull(f.color),
    dateCreatedGte: f.dateRange ? f.dateRange[0] : null,
    dateCreatedLte: f.dateRange ? f.dateRange[1] : null,
    sharpeGte: numberOrNull(f.sharpeGte),
    fitnessGte: numberOrNull(f.fitnessGte),
    selfCorrelationLte: numberOrNull(f.selfCorrelationLte),
    sortBy: sorted ? sort.prop : null,
    sortOrder: sorted ? sort.order : null,
    limit: Math.min(500, limit),
    offset,
  }
}

const two = (n: number) => String(n).padStart(2, '0')

/** "2026-03-01 00:00:00+08:00": a local date-time with its UTC offset. */
export function localDateTime(d: Date): string {
  const offset = -d.getTimezoneOffset()
  const sign = offset >= 0 ? '+' : '-'
  const abs = Math.abs(offset)
  return (
    `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
    `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}` +
    `${sign}${two(Math.floor(abs / 60))}:${two(abs % 60)}`
  )
}

/** The last n days: from local midnight n − 1 days ago to local midnight of tomorrow. */
export function syncRange(days: number, now: Date): { dateCreatedGte: string; dateCreatedLte: string } {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate() - (days - 1))
  const end = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1)
  return { dateCreatedGte: localDateTime(start), dateCreatedLte: localDateTime(end) }
}

export function ymd(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`
}

/** Date-range shortcuts: the last n days ending today. */
export function lastDays(days: number, now: Date): [string, string] {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate() - (days - 1))
  return [ymd(start), ymd(now)]
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)
export const fixed = (v: unknown, digits: number) => (isNum(v) ? v.toFixed(digits) : '-')
export const percent = (v: unknown) => (isNum(v) ? `${(v * 100).toFixed(2)}%` : '-')

export interface QualifiedCheckStatus {
  isRunning: boolean
  phase: string
  scopeLabel: string | null
  totalSubmittedCount: number
  processedSubmittedCount: number
  cachedSubmittedCount: number
  totalTargetCount: number
  processedTargetCount: number
  successTargetCount: number
  failedTargetCount: number
  submittableTargetCount: number
  blockedTargetCount: number
  currentAlphaId: string | null
  lastError: string | null
  startedAt: string | null
  finishedAt: string | null
}

export function readCheckStatus(value: unknown): QualifiedCheckStatus {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>
  const n = (x: unknown) => (isNum(x) ? x : 0)
  const t = (x: unknown) => (typeof x === 'string' ? x : null)
  return {
    isRunning: v.isRunning === true,
    phase: typeof v.phase === 'string' ? v.phase : '',
    scopeLabel: t(v.scopeLabel),
    totalSubmittedCount: n(v.totalSubmittedCount),
    processedSubmittedCount: n(v.processedSubmittedCount),
    cachedSubmittedCount: n(v.cachedSubmittedCount),
    totalTargetCount: n(v.totalTargetCount),
    processedTargetCount: n(v.processedTargetCount),
    successTargetCount: n(v.successTargetCount),
    failedTargetCount: n(v.failedTargetCount),
    submittableTargetCount: n(v.submittableTargetCount),
    blockedTargetCount: n(v.blockedTargetCount),
    currentAlphaId: t(v.currentAlphaId),
    lastError: t(v.lastError),
    startedAt: t(v.startedAt),
    finishedAt: t(v.finishedAt),
  }
}

export function checkRatio(s: QualifiedCheckStatus): { done: number; total: number } {
  return {
    done: s.processedSubmittedCount + s.processedTargetCount,
    total: s.totalSubmittedCount + s.totalTargetCount,
  }
}

export function badge(job: { isRunning: boolean; lastError: string | null; phase: string }): string {
  if (job.isRunning) return '进行中'
  if (job.lastError) return '异常'
  if (job.phase) return '已完成'
  return '待命'
}

export type SubmitStage =
  | 'submitting'
  | 'polling'
  | 'syncing'
  | 'starting_recheck'
  | 'waiting_recheck'
  | 'completed'
  | 'failed'

export interface SubmitRecord {
  isRunning: boolean
  stage: SubmitStage | null
  phase: string
  stageDetail: string
  alphaId: string
  progress: number
  lastError: string | null
  phaseStartedAt: string | null
}

export function emptySubmitRecord(): SubmitRecord {
  return { isRunning: false, stage: null, phase: '', stageDetail: '', alphaId: '', progress: 0, lastError: null, phaseStartedAt: null }
}

const STAGE_DETAILS: Record<SubmitStage, string> = {
  submitting: '正在向平台发起提交请求',
  polling: '平台正在轮询提交结果',
  syncing: '正在拉取最新 Alpha 详情并同步到本地',
  starting_recheck: '正在发起可提交重算任务',
  waiting_recheck: '正在逐条重算达标池的可提交状态',
  completed: '已完成提交并刷新可提交状态',
  failed: '提交过程出现错误',
}

export function submitPercent(r: SubmitRecord, check: QualifiedCheckStatus): number {
  if (!r.isRunning && !r.phase) return 0
  if (r.stage === 'waiting_recheck') {
    const { done, total } = checkRatio(check)
    const ratio = total > 0 ? (done / total) * 100 : 0
    return Math.min(99, Math.max(r.progress, 78 + Math.round((ratio / 100) * 21)))
  }
  return r.progress
}

export function submitDetailLine(r: SubmitRecord, check: QualifiedCheckStatus, now: number, pollIntervalMs: number): string {
  if (r.stage === 'waiting_recheck') {
    const parts: string[] = []
    if (check.totalSubmittedCount > 0) parts.push(`已提交同步 ${check.processedSubmittedCount}/${check.totalSubmittedCount}`)
    if (check.totalTargetCount > 0) parts.push(`达标检查 ${check.processedTargetCount}/${check.totalTargetCount}`)
    parts.push(`可提交 ${check.submittableTargetCount}`, `不可提交 ${check.blockedTargetCount}`)
    if (check.currentAlphaId) parts.push(`当前检查 ${check.currentAlphaId}`)
    return parts.join(' · ')
  }
  const parts: string[] = []
  if (r.alphaId) parts.push(`当前 Alpha ${r.alphaId}`)
  const detail = r.stageDetail || (r.stage ? STAGE_DETAILS[r.stage] : '')
  if (detail) parts.push(detail)
  const started = r.phaseStartedAt ? Date.parse(r.phaseStartedAt) : NaN
  if (r.isRunning && Number.isFinite(started) && r.stage && r.stage !== 'completed' && r.stage !== 'failed') {
    const waited = Math.max(0, now - started)
    parts.push(r.stage === 'submitting' ? formatDuration(waited) : `已等待 ${formatDuration(waited)}`)
    if (r.stage === 'polling') parts.push(`轮询 ${Math.max(1, Math.floor(waited / pollIntervalMs) + 1)} 次`)
  }
  return parts.length ? parts.join(' · ') : '等待提交'
}

const CHECK_LABELS: Record<string, string> = {
  LOW_SHARPE: 'Sharpe 过低',
  LOW_FITNESS: 'Fitness 过低',
  LOW_TURNOVER: '换手率过低',
  HIGH_TURNOVER: '换手率过高',
  CONCENTRATED_WEIGHT: '权重集中',
  LOW_SUB_UNIVERSE_SHARPE: '子宇宙 Sharpe 过低',
  SELF_CORRELATION: '自相关过高',
  MATCHES_COMPETITION: '匹配竞赛',
}

/** The failing checks an error carries, as one Chinese line ("" when none). */
export function failingChecksText(error: unknown): string {
  const checks = error && typeof error === 'object' ? (error as { checks?: unknown }).checks : null
  if (!Array.isArray(checks)) return ''
  return checks
    .filter((c) => c && typeof c === 'object' && String((c as { result?: unknown }).result ?? '').toUpperCase() === 'FAIL')
    .map((c) => {
      const { name, value, limit } = c as { name?: unknown; value?: unknown; limit?: unknown }
      const key = typeof name === 'string' ? name : ''
      let text = CHECK_LABELS[key] ?? (key || '未知检查')
      if (value !== null && value !== undefined && value !== '') text += `, 当前值: ${value}`
      if (limit !== null && limit !== undefined && limit !== '') text += ` (阈值: ${limit})`
      return text
    })
    .join('；')
}

/** What a failed submission shows: the message, and the failing checks after "：". */
export function submitFailureText(error: unknown): { text: string; checks: string } {
  const checks = failingChecksText(error)
  const message = formatUserError(error, '提交 Alpha 失败')
  return { text: checks ? `${message}：${checks}` : message, checks }
}
