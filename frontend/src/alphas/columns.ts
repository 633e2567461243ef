import { fixed, percent, type LocalAlphaItem, type TabName } from './library'

export type SortKey = 'sharpe' | 'fitness' | 'returns' | 'turnover' | 'selfCorrelation' | 'dateCreated'
/** How a cell is drawn; 'text' cells show `text`, the others have markup of their own. */
export type CellKind = 'text' | 'expression' | 'grade' | 'color' | 'override' | 'submit'

export interface AlphaColumn {
  key: string
  label: string
  kind: CellKind
  /** Pixels. The expression column alone has none: it takes what the others leave. */
  width?: number
  sort?: SortKey
  pin?: 'left' | 'right'
  /** Shown on this tab only. */
  tab?: TabName
  mono?: boolean
  /** The cell's text; `position` counts from 0 over the whole list, not the page. */
  text?: (row: LocalAlphaItem, position: number) => string
}

const dash = (v: string | null | undefined) => v || '-'

// Widths are chosen so that the metric columns (Sharpe to Self Corr) lie inside a
// 1280-pixel window and every column inside a 1600-pixel one.
export const ALPHA_COLUMNS: readonly AlphaColumn[] = [
  { key: 'position', label: '序号', kind: 'text', width: 44, pin: 'left', text: (_, n) => String(n + 1) },
  { key: 'alphaId', label: 'Alpha ID', kind: 'text', width: 76, pin: 'left', mono: true, text: (r) => r.alphaId },
  { key: 'expression', label: '表达式', kind: 'expression', mono: true },
  { key: 'name', label: '名称', kind: 'text', width: 80, text: (r) => dash(r.name) },
  { key: 'tag', label: 'Tag', kind: 'text', width: 60, text: (r) => dash(r.tag) },
  { key: 'region', label: '地区', kind: 'text', width: 48, text: (r) => dash(r.region) },
  { key: 'universe', label: '股票池', kind: 'text', width: 72, text: (r) => dash(r.universe) },
  { key: 'neutralization', label: '中性化', kind: 'text', width: 104, text: (r) => dash(r.neutralization) },
  { key: 'grade', label: 'Grade', kind: 'grade', width: 100 },
  { key: 'color', label: '颜色', kind: 'color', width: 80 },
  { key: 'sharpe', label: 'Sharpe', kind: 'text', width: 72, sort: 'sharpe', text: (r) => fixed(r.sharpe, 2) },
  { key: 'fitness', label: 'Fitness', kind: 'text', width: 72, sort: 'fitness', text: (r) => fixed(r.fitness, 2) },
  { key: 'returns', label: 'Returns', kind: 'text', width: 76, sort: 'returns', text: (r) => percent(r.returns) },
  { key: 'turnover', label: 'Turnover', kind: 'text', width: 84, sort: 'turnover', text: (r) => percent(r.turnover) },
  {
    key: 'selfCorrelation',
    label: 'Self Corr',
    kind: 'text',
    width: 84,
    sort: 'selfCorrelation',
    text: (r) => fixed(r.selfCorrelation, 4),
  },
  { key: 'override', label: '可提交说明', kind: 'override', width: 240, tab: 'submittable' },
  { key: 'status', label: '状态', kind: 'text', width: 104, text: (r) => dash(r.status) },
  { key: 'dateCreated', label: '创建时间', kind: 'text', width: 176, sort: 'dateCreated', text: (r) => dash(r.dateCreated) },
  { key: 'submit', label: '操作', kind: 'submit', width: 72, pin: 'right', tab: 'submittable' },
]

/** Every row of the table, header included, is this tall (borders included). */
export const ROW_HEIGHT_PX = 36

/** The narrowest the expression column gets before the table scrolls sideways. */
export const EXPRESSION_MIN_WIDTH = 180

export function columnsFor(tab: TabName): AlphaColumn[] {
  return ALPHA_COLUMNS.filter((c) => !c.tab || c.tab === tab)
}

/** The table's narrowest width: every fixed column and the expression at its minimum. */
export function minTableWidth(columns: readonly AlphaColumn[]): number {
  return columns.reduce((sum, c) => sum + (c.width ?? EXPRESSION_MIN_WIDTH), 0)
}

/** The sticky offset of each pinned column (left or right edge), by key. */
export function pinOffsets(columns: readonly AlphaColumn[]): Record<string, number> {
  const offsets: Record<string, number> = {}
  let left = 0
  for (const c of columns) {
    if (c.pin !== 'left') continue
    offsets[c.key] = left
    left += c.width ?? 0
  }
  let right = 0
  for (const c of [...columns].reverse()) {
    if (c.pin !== 'right') continue
    offsets[c.key] = right
    right += c.width ?? 0
  }
  return offsets
}
