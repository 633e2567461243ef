import { describe, expect, it } from 'vitest'
import {
  formatCount,
  formatRate,
  formatRatio,
  funnelSteps,
  groupParameterRows,
  rateGrade,
  readDashboard,
  readParameterRows,
  stageLabel,
  updatedLabel,
} from '../src/stats/dashboard'
import {
  blockerBarOption,
  colorRingOption,
  escapeHtml,
  funnelTooltip,
  gradeColumnOption,
  labelValueTooltip,
} from '../src/stats/charts'

describe('dashboard numbers', () => {
  it('writes every rate of an empty library as 0.0%', () => {
    const steps = funnelSteps(readDashboard({}).overview)
    expect(steps.map((s) => s.rateValue)).toEqual(['100%', '0.0%', '0.0%', '0.0%', '0.0%'])
    expect(formatRate(0, 0)).toBe('0.0%')
  })

  it('writes rates, counts, stage labels and the update time', () => {
    expect(formatRate(1, 3)).toBe('33.3%')
    expect(formatRatio(0.225)).toBe('22.5%')
    expect(formatCount(1234567)).toBe('1,234,567')
    expect(['STEP1', 'STEP2', 'STEP3', 'OTHER', 'STEP9'].map(stageLabel)).toEqual(['一阶段', '二阶段', '三阶段', '其他', 'STEP9'])
    expect(updatedLabel(new Date(2026, 0, 1, 8, 5, 9))).toBe('更新于 08:05:09')
  })

  it('builds the funnel with its loss lines, never below 0', () => {
    const overview = readDashboard({
      overview: {
        totalAlphas: 240,
        qualifiedCount: 40,
        pendingSelfCorrelationPoolCount: 28,
        checkedSelfCorrelationCount: 30,
        submittableCount: 9,
        submittedCount: 12,
        recentNewCount: 31,
      },
    }).overview
    const steps = funnelSteps(overview)
    expect(steps.map((s) => [s.name, s.value, s.rateLabel, s.rateValue, s.loss])).toEqual([
      ['总数', 240, '基准', '100%', null],
      ['达标', 40, '达标率', '16.7%', '未达标 200'],
      ['待检查池', 28, '进入检查池比例', '70.0%', '已提交 12'],
      ['已检查自相关', 30, '检查覆盖率', '107.1%', '未检查 0'],
      ['已提交', 12, '总提交率', '5.0%', null],
    ])
  })
})

describe('parameter table', () => {
  const row = (stageLabel: string, datasetId: string, qualifiedCount: number, qualifiedRate: number, totalCount: number) => ({
    stageLabel,
    datasetId,
    neutralization: 'MARKET',
    region: 'USA',
    delay: 1,
    universe: 'TOP3000',
    totalCount,
    qualifiedCount,
    qualifiedRate,
  })

  it('groups by stage in order of first appearance and ranks count, rate, total', () => {
    const groups = groupParameterRows(
      readParameterRows([
        row('STEP2', 'a', 1, 0.5, 2),
        row('STEP1', 'b', 12, 0.04, 300),
        row('STEP1', 'c', 12, 0.12, 100),
        row('STEP1', 'd', 3, 0.3, 10),
        row('STEP1', 'e', 3, 0.3, 50),
      ]),
    )
    expect(groups.map((g) => [g.label, g.rows.map((r) => r.datasetId)])).toEqual([
      ['STEP2', ['a']],
      ['STEP1', ['c', 'b', 'e', 'd']],
    ])
  })

  it.each([
    [0.2, 'excellent'],
    [0.19, 'good'],
    [0.1, 'good'],
    [0.03, 'normal'],
    [0.029, 'weak'],
  ])('grades a rate of %d as %s', (rate, grade) => expect(rateGrade(rate)).toBe(grade))
})

describe('chart tooltips', () => {
  const hostile = '<img src=x onerror="alert(1)">'

  it('escapes stored labels before they become tooltip HTML', () => {
    expect(escapeHtml(`${hostile} & 'x'`)).toBe('&#60;img src=x onerror=&#34;alert(1)&#34;&#62; &#38; &#39;x&#39;')
    expect(labelValueTooltip({ name: hostile, value: 3 })).toBe(`${escapeHtml(hostile)}：3`)
    expect(labelValueTooltip([{ name: 'GOOD', value: 2 }])).toBe('GOOD：2')
    // Every chart drawn from stored labels uses the escaping formatter.
    const items = [{ label: hostile, value: 1 }]
    for (const option of [colorRingOption(items), gradeColumnOption(items), blockerBarOption(items)]) {
      expect(option.tooltip.formatter).toBe(labelValueTooltip)
    }
    const steps = funnelSteps(readDashboard({ overview: { totalAlphas: 4, qualifiedCount: 1 } }).overview)
    expect(funnelTooltip(steps, { dataIndex: 1 })).toBe('达标<br>数量：1<br>通过基础质量门槛<br>达标率：25.0%')
    expect(funnelTooltip(steps, { dataIndex: 9 })).toBe('')
  })
})
