export interface StepRunSummary {
  runId: string
  status: string
  strategyId?: string | null
  datasetId?: string | null
  region?: string | null
  delay?: number | null
  universe?: string | null
  instrumentType?: string | null
  neutralization?: string | null
  maxRun?: number | null
  decay?: number | null
  scopeKey?: string | null
  currentStage?: string | null
  currentExpressionUpdatedAt?: string | null
  updatedAt?: string | null
  totalScheduled: number
  totalRunning: number
  totalCompleted: number
  totalInvalid: number
  totalQualified: number
  totalUnqualified: number
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)

export function readRuns(value: unknown): StepRunSummary[] {
  if (!Array.isArray(value)) return []
  return value
    .filter((r) => r && typeof r === 'object' && typeof (r as { runId?: unknown }).runId === 'string')
    .map((r) => {
      const v = r as Record<string, unknown>
      return {
        ...(v as object),
        runId: v.runId as string,
        status: typeof v.status === 'string' ? v.status : '',
        totalScheduled: num(v.totalScheduled),
        totalRunning: num(v.totalRunning),
        totalCompleted: num(v.totalCompleted),
        totalInvalid: num(v.totalInvalid),
        totalQualified: num(v.totalQualified),
        totalUnqualified: num(v.totalUnqualified),
      } as StepRunSummary
    })
}

const STATUS_LABELS: Record<string, string> = {
  queued: '排队中',
  pending: '排队中',
  running: '运行中',
  stopping: '停止中',
  stopped: '已停止',
  waiting_biometric: '待认证',
  completed: '已完成',
  failed: '失败',
}
export const statusLabel = (status: string) => STATUS_LABELS[status] ?? status
export const isActive = (status: string) => ['running', 'queued', 'pending', 'stopping'].includes(status)
export const isResumable = (status: string) => ['failed', 'stopped', 'waiting_biometric'].includes(status)

export function statusIcon(status: string): string {
  if (status === 'running') return 'memory'
  if (status === 'completed') return 'task_alt'
  if (['failed', 'stopped', 'waiting_biometric'].includes(status)) return 'error'
  return 'hourglass_empty'
}

export const rateText = (part: number, whole: number) => (whole > 0 ? `${((part / whole) * 100).toFixed(1)}%` : '0.0%')

export function poolSummary(runs: StepRunSummary[]) {
  let total = 0
  let queued = 0
  let running = 0
  let completed = 0
  let invalid = 0
  let qualified = 0
  for (const r of runs) {
    total += r.totalScheduled
    if (!['completed', 'failed', 'stopped', 'waiting_biometric'].includes(r.status)) {
      queued += Math.max(0, r.totalScheduled - r.totalRunning - r.totalCompleted - r.totalInvalid)
    }
    running += r.totalRunning
    completed += r.totalCompleted
    invalid += r.totalInvalid
    qualified += r.totalQualified
  }
  return {
    total,
    queued,
    running,
    progress: `${completed + invalid}/${total}`,
    failed: invalid,
    qualified,
    rate: rateText(qualified, completed),
  }
}

/** "{s} 秒", "{m} 分 {s} 秒" or "{h} 小时 {m} 分" for a waiting time. */
export function waitingText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000))
  if (s < 60) return `${s} 秒`
  if (s < 3600) return `${Math.floor(s / 60)} 分 ${s % 60} 秒`
  return `${Math.floor(s / 3600)} 小时 ${Math.floor((s % 3600) / 60)} 分`
}

const WAITING_STAGES = ['等待平台回测结果', '等待平台生成 Alpha 编号', '等待详情补齐']

/** The line in a run card's terminal chip. */
export function stageLine(run: StepRunSummary, now: number): string {
  const stage = (run.currentStage ?? '').replace(/^第\s*\d+\s*条/, '').trim()
  if (stage === '') return statusLabel(run.status)
  const done = run.totalCompleted + run.totalInvalid
  const ordinal = isActive(run.status) ? `第 ${Math.min(run.totalScheduled, done + 1)} 条` : ''
  if (WAITING_STAGES.some((w) => stage.includes(w))) {
    const since = Date.parse(run.currentExpressionUpdatedAt ?? run.updatedAt ?? '')
    const waited = Number.isFinite(since) ? `（已等待 ${waitingText(now - since)}）` : ''
    return `${ordinal}${stage}${waited}`
  }
  if (stage.includes('已提交')) return `${ordinal}${stage}`
  return stage
}

// ---- custom templates ------------------------------------------------------------------

export const KNOWN_PLACEHOLDERS = [
  { token: '{field}', guide: '主数据字段，例如 close、volume、returns。' },
  { token: '{field2}', guide: '第二个数据字段，适合做双字段组合或对比。' },
  { token: '{window}', guide: '主时间窗口，例如 5、10、20、60。' },
  { token: '{window2}', guide: '第二个时间窗口，适合长短周期搭配。' },
  { token: '{group}', guide: '分组维度，例如 sector、industry、subindustry。' },
  { token: '{operator}', guide: '可替换算子，例如 rank、ts_mean、ts_delta。' },
]

export function templateLines(text: string): string[] {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '')
}

const CLOSERS: Record<string, string> = { '(': ')', '[': ']', '{': '}' }

/** The first closure problem of one line, or null. */
export function closureIssue(line: string): string | null {
  const open: string[] = []
  let quote: string | null = null
  for (let i = 0; i < line.length; i++) {
    const c = line[i]
    if (quote) {
      if (c === quote && line[i - 1] !== '\\') quote = null
      continue
    }
    if (c === '"' || c === "'") quote = c
    else if (c in CLOSERS) open.push(c)
    else if (c === ')' || c === ']' || c === '}') {
      const last = open[open.length - 1]
      if (!last) return `多余的 ${c}`
      if (CLOSERS[last] !== c) return `${last} 应该由 ${CLOSERS[last]} 闭合，但遇到了 ${c}`
      open.pop()
    }
  }
  if (quote) return `引号 ${quote} 未闭合`
  const last = open[open.length - 1]
  return last ? `${last} 未闭合，缺少 ${CLOSERS[last]}` : null
}

export function analyseTemplates(text: string) {
  const lines = text.split('\n')
  const used: string[] = []
  const invalid: string[] = []
  const issues: { line: number; message: string }[] = []
  const known = new Set(KNOWN_PLACEHOLDERS.map((p) => p.token))
  lines.forEach((raw, index) => {
    const line = raw.trim()
    if (line === '') return
    for (const match of line.matchAll(/\{[A-Za-z0-9_]+\}/g)) {
      const token = match[0]
      const target = known.has(token) ? used : invalid
      if (!target.includes(token)) target.push(token)
    }
    const issue = closureIssue(line)
    if (issue) issues.push({ line: index + 1, message: issue })
  })
  return {
    templates: templateLines(text),
    used,
    invalid,
    issues,
    issueTexts: issues.map((i) => `第 ${i.line} 行：${i.message}`),
  }
}

const FULL_WIDTH: Record<string, string> = {
  '，': ',', '。': '.', '：': ':', '；': ';', '（': '(', '）': ')', '【': '[', '】': ']', '｛': '{', '｝': '}',
  '“': '"', '”': '"', '‘': "'", '’': "'", '、': ',', '＝': '=', '＋': '+', '－': '-', '＊': '*', '／': '/',
  '！': '!', '？': '?', '％': '%', '＜': '<', '＞': '>', '｜': '|', '＆': '&', '＠': '@', '＃': '#',
}
/** Full-width punctuation to ASCII, one character for one, so a caret keeps its place. */
export function asciiPunctuation(text: string): string {
  return text.replace(/[，。：；（）【】｛｝“”‘’、＝＋－＊／！？％＜＞｜＆＠＃]/g, (c) => FULL_WIDTH[c] ?? c)
}

// ---- option lists ---------------------------------------------------------------------

export interface Option {
  value: string
  label: string
}

const plain = (v: unknown) => typeof v === 'string' || typeof v === 'number' || typeof v === 'boolean'
const firstOf = (o: Record<string, unknown>, keys: string[]) => {
  for (const k of keys) if (o[k] !== undefined && o[k] !== null && plain(o[k])) return String(o[k])
  return undefined
}

/** Flattens a choices value of the simulation options into options. */
export function flattenChoices(choices: unknown): Option[] {
  const out: Option[] = []
  const seen = new Set<string>()
  const add = (value: string, label: string) => {
    const v = value.trim()
    if (v === '' || seen.has(v)) return
    seen.add(v)
    out.push({ value: v, label: label.trim() || v })
  }
  const walk = (node: unknown) => {
    if (plain(node)) return add(String(node), String(node))
    if (Array.isArray(node)) return node.forEach(walk)
    if (!node || typeof node !== 'object') return
    const o = node as Record<string, unknown>
    const value = firstOf(o, ['value', 'id', 'key', 'name', 'code', 'slug', 'label'])
    if (value !== undefined) return add(value, firstOf(o, ['label', 'name', 'title', 'text']) ?? value)
    const members = Object.entries(o)
    if (members.length && members.every(([, v]) => plain(v))) {
      for (const [k, v] of members) add(k, String(v))
      return
    }
    members.forEach(([, v]) => walk(v))
  }
  walk(choices)
  return out
}

/** The options of one form field from the answer of the simulation-options command. */
export function fieldOptions(answer: unknown, key: string, current: { instrumentType: string; region: string }): Option[] {
  const actions = (answer as { actions?: Record<string, unknown> } | null)?.actions ?? {}
  const post = (actions.POST ?? actions.post) as Record<string, unknown> | undefined
  const children = ((post?.settings as { children?: Record<string, unknown> } | undefined)?.children ?? {}) as Record<
    string,
    unknown
  >
  const entry = (children[key] ?? (key === 'instrumentType' ? children.instrument_type : undefined)) as
    | { choices?: unknown }
    | undefined
  let choices = entry?.choices
  const narrow = (names: string[], wanted: string) => {
    if (!choices || typeof choices !== 'object' || Array.isArray(choices)) return
    for (const name of names) {
      const inner = (choices as Record<string, unknown>)[name]
      if (inner && typeof inner === 'object' && !Array.isArray(inner) && wanted in (inner as object)) {
        choices = (inner as Record<string, unknown>)[wanted]
        return
      }
    }
  }
  narrow(['instrumentType', 'instrument_type'], current.instrumentType)
  narrow(['region'], current.region)
  return choices === undefined ? [] : flattenChoices(choices)
}
