import { use, init, type EChartsType } from 'echarts/core'
import { BarChart, FunnelChart, PieChart } from 'echarts/charts'
import { GridComponent, LegendComponent, TooltipComponent } from 'echarts/components'
import { CanvasRenderer } from 'echarts/renderers'
import {
  BLOCKER_COLORS,
  COLOR_CHART_COLORS,
  FUNNEL_COLORS,
  GRADE_CHART_COLORS,
  colorOf,
  type FunnelStep,
  type LabelValue,
} from './dashboard'

use([PieChart, BarChart, FunnelChart, GridComponent, LegendComponent, TooltipComponent, CanvasRenderer])

export type { EChartsType }

/**
 * A chart on `el`. The instance is also kept on the element (`chart`), so the end-to-end
 * tests (and the browser's console) can read the options the page drew.
 */
export function createChart(el: HTMLElement): EChartsType {
  const chart = init(el, undefined, { renderer: 'canvas' })
  Object.defineProperty(el, 'chart', { value: chart, configurable: true })
  return chart
}

/**
 * Tooltips are HTML; colours, grades and other labels come from stored data and are
 * escaped before they go into one.
 */
export function escapeHtml(text: unknown): string {
  return String(text ?? '').replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)
}

interface TooltipItem {
  name?: unknown
  value?: unknown
  dataIndex?: number
}
const first = (p: TooltipItem | TooltipItem[]): TooltipItem => (Array.isArray(p) ? p[0] ?? {} : p)

/** "label: value" for one item or the first item of an axis tooltip, escaped. */
export function labelValueTooltip(p: TooltipItem | TooltipItem[]): string {
  const item = first(p)
  return `${escapeHtml(item.name)}：${escapeHtml(item.value)}`
}

/** The funnel's hover text: name, count, hint and rate, one per line, escaped. */
export function funnelTooltip(steps: FunnelStep[], p: TooltipItem): string {
  const s = steps[p.dataIndex ?? -1]
  if (!s) return ''
  return [s.name, `数量：${s.value}`, s.hint, `${s.rateLabel}：${s.rateValue}`].map(escapeHtml).join('<br>')
}

const TEXT = '#d8d0c2'
const MUTED = '#8f877b'
const LINE = '#2f2f2f'
const FONT = "'Noto Sans SC', 'Noto Sans CJK SC', sans-serif"

export function colorRingOption(items: LabelValue[]) {
  return {
    textStyle: { fontFamily: FONT, color: TEXT },
    tooltip: { trigger: 'item', formatter: labelValueTooltip },
    legend: { bottom: 0, icon: 'circle', textStyle: { color: TEXT } },
    series: [
      {
        type: 'pie',
        radius: ['48%', '72%'],
        center: ['50%', '44%'],
        label: { formatter: '{b}\n{c}', color: TEXT },
        data: items.map((i) => ({
          name: i.label,
          value: i.value,
          itemStyle: { color: colorOf(COLOR_CHART_COLORS, i.label, '#9ca3af') },
        })),
      },
    ],
  }
}

export function gradeColumnOption(items: LabelValue[]) {
  return {
    textStyle: { fontFamily: FONT, color: TEXT },
    tooltip: { trigger: 'axis', formatter: labelValueTooltip },
    grid: { left: 40, right: 16, top: 20, bottom: 50 },
    xAxis: {
      type: 'category',
      data: items.map((i) => i.label),
      axisLabel: { rotate: 18, interval: 0, color: TEXT },
      axisLine: { lineStyle: { color: LINE } },
    },
    yAxis: { type: 'value', axisLabel: { color: MUTED }, splitLine: { lineStyle: { color: LINE } } },
    series: [
      {
        type: 'bar',
        barWidth: 28,
        itemStyle: { borderRadius: [6, 6, 0, 0] },
        data: items.map((i) => ({ value: i.value, itemStyle: { color: colorOf(GRADE_CHART_COLORS, i.label, '#9ca3af') } })),
      },
    ],
  }
}

export function funnelOption(steps: FunnelStep[]) {
  const max = Math.max(1, ...steps.map((s) => s.value))
  return {
    textStyle: { fontFamily: FONT, color: TEXT },
    tooltip: { trigger: 'item', formatter: (p: TooltipItem) => funnelTooltip(steps, p) },
    series: [
      {
        type: 'funnel',
        sort: 'descending',
        gap: 8,
        min: 0,
        max,
        minSize: '8%',
        left: '5%',
        width: '90%',
        label: { position: 'inside', formatter: '{b} {c}', color: '#111' },
        data: steps.map((s, i) => ({ name: s.name, value: s.value, itemStyle: { color: FUNNEL_COLORS[i] } })),
      },
    ],
  }
}

export function blockerBarOption(items: LabelValue[]) {
  return {
    textStyle: { fontFamily: FONT, color: TEXT },
    tooltip: { trigger: 'axis', formatter: labelValueTooltip },
    grid: { left: 110, right: 48, top: 10, bottom: 20 },
    xAxis: { type: 'value', axisLabel: { color: MUTED }, splitLine: { lineStyle: { color: LINE } } },
    yAxis: { type: 'category', data: items.map((i) => i.label), axisLabel: { color: TEXT }, inverse: true },
    series: [
      {
        type: 'bar',
        barWidth: 18,
        label: { show: true, position: 'right', color: TEXT },
        itemStyle: { borderRadius: [0, 6, 6, 0] },
        data: items.map((i) => ({ value: i.value, itemStyle: { color: colorOf(BLOCKER_COLORS, i.label, '#6b7280') } })),
      },
    ],
  }
}
