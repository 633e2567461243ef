export interface LabelValue {
  label: string
  value: number
}

export interface StagePerformance {
  label: string
  taskCount: number
  totalCount: number
  queuedCount: number
  runningCount: number
  successCount: number
  failedCount: number
}

export interface StatsOverview {
  totalAlphas: number
  qualifiedCount: number
  pendingSelfCorrelationPoolCount: number
  checkedSelfCorrelationCount: number
  submittableCount: number
  submittedCount: number
  recentNewCount: number
}

export interface StatsDashboard {
  overview: StatsOverview
  colorDistribution: LabelValue[]
  gradeDistribution: LabelValue[]
  stagePerformance: StagePerformance[]
  blockers: LabelValue[]
}

export interface ParameterRow {
  stageLabel: string
  datasetId: string
  neutralization: string
  region: string
  delay: number | string
  universe: string
  totalCount: number
  qualifiedCount: number
  qualifiedRate: number
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)
const text = (v: unknown) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v))
const obj = (v: unknown) => (v && typeof v === 'object' ? (v as Record<string, unknown>) : {})
const list = (v: unknown) => (Array.isArray(v) ? v : [])
const labelValues = (v: unknown): LabelValue[] => list(v).map((e) => ({ label: text(obj(e).label), value: num(obj(e).value) }))

export function readDashboard(value: unknown): StatsDashboard {
  const v = obj(value)
  const o = obj(v.overview)
  return {
    overview: {
      totalAlphas: num(o.totalAlphas),
      qualifiedCount: num(o.qualifiedCount),
      pendingSelfCorrelationPoolCount: num(o.pendingSelfCorrelationPoolCount),
      checkedSelfCorrelationCount: num(o.checkedSelfCorrelationCount),
      submittableCount: num(o.submittableCount),
      submittedCount: num(o.submittedCount),
      recentNewCount: num(o.recentNewCount),
    },
    colorDistribution: labelValues(v.colorDistribution),
    gradeDistribution: labelValues(v.gradeDistribution),
    stagePerformance: list(v.stagePerformance).map((e) => {
      const s = obj(e)
      return {
        label: text(s.label),
        taskCount: num(s.taskCount),
        totalCount: num(s.totalCount),
        queuedCount: num(s.queuedCount),
        runningCount: num(s.runningCount),
        successCount: num(s.successCount),
        failedCount: num(s.failedCount),
      }
    }),
    blockers: labelValues(v.blockers),
  }
}

export function readParameterRows(value: unknown): ParameterRow[] {
  return list(value).map((e) => {
    const r = obj(e)
    return {
      stageLabel: text(r.stageLabel),
      datasetId: text(r.datasetId),
      neutralization: text(r.neutralization),
      region: text(r.region),
      delay: typeof r.delay === 'number' ? r.delay : text(r.delay),
      universe: text(r.universe),
      totalCount: num(r.totalCount),
      qualifiedCount: num(r.qualifiedCount),
      qualifiedRate: num(r.qualifiedRate),
    }
  })
}

/** Counts with Chinese digit grouping. */
export function formatCount(value: number): string {
  return Math.round(num(value)).toLocaleString('zh-CN')
}

/** part ÷ whole as a percentage with one decimal; 0 when the whole is 0. */
export function formatRate(part: number, whole: number): string {
  const ratio = whole > 0 ? part / whole : 0
  return `${(ratio * 100).toFixed(1)}%`
}

const STAGE_LABELS: Record<string, string> = { STEP1: '一阶段', STEP2: '二阶段', STEP3: '三阶段', OTHER: '其他' }
export function stageLabel(label: string): string {
  return STAGE_LABELS[label] ?? label
}

export const COLOR_CHART_COLORS: Record<string, string> = {
  RED: '#ef4444',
  YELLOW: '#f59e0b',
  GREEN: '#10b981',
  BLUE: '#3b82f6',
  PURPLE: '#8b5cf6',
  UNSET: '#9ca3af',
}
export const GRADE_CHART_COLORS: Record<string, string> = {
  SPECTACULAR: '#d97706',
  EXCELLENT: '#2563eb',
  GOOD: '#16a34a',
  AVERAGE: '#6b7280',
  INFERIOR: '#4b5563',
  UNSET: '#9ca3af',
}
export const BLOCKER_COLORS: Record<string, string> = {
  'Sharpe 不足': '#ef4444',
  'Fitness 不足': '#f97316',
  'Turnover 不合适': '#f59e0b',
  'Checks 失败': '#6b7280',
  'Self Corr 过高': '#8b5cf6',
}
export const FUNNEL_COLORS = ['#cbd5e1', '#86efac', '#93c5fd', '#fcd34d', '#f59e0b']
export const colorOf = (table: Record<string, string>, label: string, fallback: string) => table[label] ?? fallback

export interface FunnelStep {
  name: string
  value: number
  hint: string
  rateLabel: string
  rateValue: string
  loss: string | null
}

export function funnelSteps(o: StatsOverview): FunnelStep[] {
  const lost = (n: number) => Math.max(0, n)
  return [
    { name: '总数', value: o.totalAlphas, hint: '当前本地 Alpha 总量', rateLabel: '基准', rateValue: '100%', loss: null },
    {
      name: '达标',
      value: o.qualifiedCount,
      hint: '通过基础质量门槛',
      rateLabel: '达标率',
      rateValue: formatRate(o.qualifiedCount, o.totalAlphas),
      loss: `未达标 ${formatCount(lost(o.totalAlphas - o.qualifiedCount))}`,
    },
    {
      name: '待检查池',
      value: o.pendingSelfCorrelationPoolCount,
      hint: '达标且未提交',
      rateLabel: '进入检查池比例',
      rateValue: formatRate(o.pendingSelfCorrelationPoolCount, o.qualifiedCount),
      loss: `已提交 ${formatCount(lost(o.qualifiedCount - o.pendingSelfCorrelationPoolCount))}`,
    },
    {
      name: '已检查自相关',
      value: o.checkedSelfCorrelationCount,
      hint: '已做可提交检查',
      rateLabel: '检查覆盖率',
      rateValue: formatRate(o.checkedSelfCorrelationCount, o.pendingSelfCorrelationPoolCount),
      loss: `未检查 ${formatCount(lost(o.pendingSelfCorrelationPoolCount - o.checkedSelfCorrelationCount))}`,
    },
    {
      name: '已提交',
      value: o.submittedCount,
      hint: '已正式提交到平台',
      rateLabel: '总提交率',
      rateValue: formatRate(o.submittedCount, o.totalAlphas),
      loss: null,
    },
  ]
}

export interface ParameterGroup {
  label: string
  rows: ParameterRow[]
}

/** Groups in the order the stage labels first occur; best combinations first. */
export function groupParameterRows(rows: ParameterRow[]): ParameterGroup[] {
  const groups: ParameterGroup[] = []
  const byLabel = new Map<string, ParameterGroup>()
  for (const row of rows) {
    let group = byLabel.get(row.stageLabel)
    if (!group) {
      group = { label: row.stageLabel, rows: [] }
      byLabel.set(row.stageLabel, group)
      groups.push(group)
    }
    group.rows.push(row)
  }
  for (const group of groups) {
    group.rows.sort(
      (a, b) => b.qualifiedCount - a.qualifiedCount || b.qualifiedRate - a.qualifiedRate || b.totalCount - a.totalCount,
    )
  }
  return groups
}

export function rateGrade(rate: number): 'excellent' | 'good' | 'normal' | 'weak' {
  if (rate >= 0.2) return 'excellent'
  if (rate >= 0.1) return 'good'
  if (rate >= 0.03) return 'normal'
  return 'weak'
}

/** "更新于 08:05:09" in local time. */
export function updatedLabel(at: Date): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return `更新于 ${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`
}

/** A ratio such as 0.1234 as "12.3%". */
export function formatRatio(ratio: number): string {
  return `${(num(ratio) * 100).toFixed(1)}%`
}
