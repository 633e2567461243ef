import { describe, expect, it } from 'vitest'
import {
  buildQuery,
  defaultFilters,
  emptySubmitRecord,
  failingChecksText,
  lastDays,
  localDateTime,
  readCheckStatus,
  submitDetailLine,
  submitFailureText,
  submitPercent,
  syncRange,
} from '../src/alphas/library'
import { rowWindow } from '../src/alphas/rowWindow'

describe('list query', () => {
  it('sends empty filters as null and "all" as no category', () => {
    expect(buildQuery('all', defaultFilters(), { prop: null, order: null }, 20, 0)).toEqual({
      category: null,
      keyword: null,
      datasetId: null,
      region: null,
      stepName: null,
      grade: null,
      color: null,
      dateCreatedGte: null,
      dateCreatedLte: null,
      sharpeGte: null,
      fitnessGte: null,
      selfCorrelationLte: null,
      sortBy: null,
      sortOrder: null,
      limit: 20,
      offset: 0,
    })
  })

  it('carries the filters, the range and the sort', () => {
    const f = { ...defaultFilters(), keyword: ' abc ', dateRange: ['2026-03-01', '2026-03-07'] as [string, string], sharpeGte: 1.25 }
    const q = buildQuery('qualified', f, { prop: 'sharpe', order: 'descending' }, 900, 40)
    expect(q).toMatchObject({
      category: 'qualified',
      keyword: 'abc',
      dateCreatedGte: '2026-03-01',
      dateCreatedLte: '2026-03-07',
      sharpeGte: 1.25,
      sortBy: 'sharpe',
      sortOrder: 'descending',
      limit: 500,
      offset: 40,
    })
  })
})

describe('dates', () => {
  it('writes the synchronisation range from local midnights with the offset', () => {
    const range = syncRange(3, new Date(2026, 2, 7, 15, 30))
    expect(range.dateCreatedGte).toMatch(/^2026-03-05 00:00:00[+-]\d\d:\d\d$/)
    expect(range.dateCreatedLte).toMatch(/^2026-03-08 00:00:00[+-]\d\d:\d\d$/)
    expect(localDateTime(new Date(2026, 0, 2, 3, 4, 5))).toMatch(/^2026-01-02 03:04:05[+-]\d\d:\d\d$/)
  })

  it('gives date shortcuts ending today', () => {
    expect(lastDays(1, new Date(2026, 2, 7))).toEqual(['2026-03-07', '2026-03-07'])
    expect(lastDays(7, new Date(2026, 2, 3))).toEqual(['2026-02-25', '2026-03-03'])
  })
})

describe('submission texts', () => {
  it('lists the failing checks of a refused submission after the message', () => {
    const error = {
      endpoint: 'brain_get_alpha_submit_result',
      message: 'alpha submit failed',
      checks: [
        { name: 'LOW_SHARPE', result: 'FAIL', value: 1.1, limit: 1.25 },
        { name: 'LOW_FITNESS', result: 'PASS', value: 1.2, limit: 1 },
        { name: 'SELF_CORRELATION', result: 'fail' },
        { result: 'FAIL' },
      ],
    }
    expect(failingChecksText(error)).toBe('Sharpe 过低, 当前值: 1.1 (阈值: 1.25)；自相关过高；未知检查')
    expect(submitFailureText(error).text).toBe('提交未通过：Sharpe 过低, 当前值: 1.1 (阈值: 1.25)；自相关过高；未知检查')
    expect(submitFailureText('Alpha 提交未成功通过')).toEqual({ text: 'Alpha 提交未成功通过', checks: '' })
  })

  it('moves the percent with the recheck and stops at 99', () => {
    const check = { ...readCheckStatus(null), totalTargetCount: 10, processedTargetCount: 5 }
    const waiting = { ...emptySubmitRecord(), isRunning: true, stage: 'waiting_recheck' as const, phase: 'x', progress: 78 }
    expect(submitPercent(waiting, check)).toBe(89)
    expect(submitPercent(waiting, { ...check, processedTargetCount: 10 })).toBe(99)
    expect(submitPercent(emptySubmitRecord(), check)).toBe(0)
  })

  it('writes the detail line with the waiting time and poll count', () => {
    const started = Date.parse('2026-01-01T00:00:00Z')
    const polling = {
      ...emptySubmitRecord(),
      isRunning: true,
      stage: 'polling' as const,
      alphaId: 'A1',
      stageDetail: '平台正在轮询提交结果',
      phaseStartedAt: new Date(started).toISOString(),
    }
    expect(submitDetailLine(polling, readCheckStatus(null), started + 12_000, 5000)).toBe(
      '当前 Alpha A1 · 平台正在轮询提交结果 · 已等待 12 秒 · 轮询 3 次',
    )
    const check = { ...readCheckStatus(null), totalTargetCount: 4, processedTargetCount: 1, submittableTargetCount: 1, currentAlphaId: 'B2' }
    expect(submitDetailLine({ ...polling, stage: 'waiting_recheck' }, check, started, 5000)).toBe(
      '达标检查 1/4 · 可提交 1 · 不可提交 0 · 当前检查 B2',
    )
    expect(submitDetailLine(emptySubmitRecord(), check, started, 5000)).toBe('等待提交')
  })
})

describe('rows in view', () => {
  // 36 px rows, a 720 px view (20 rows), steps of 10 rows.
  it.each([
    ['at the top', 0, 500, { first: 0, end: 30 }],
    ['half a row down', 18, 500, { first: 0, end: 40 }],
    ['further down', 36 * 101, 500, { first: 90, end: 140 }],
    ['four rows further: the same step, the same rows', 36 * 105, 500, { first: 90, end: 140 }],
    ['at the bottom', 36 * 480, 500, { first: 470, end: 500 }],
    ['a short page', 0, 12, { first: 0, end: 12 }],
    ['scrolled past a page that shrank', 36 * 480, 20, { first: 20, end: 20 }],
    ['no rows', 0, 0, { first: 0, end: 0 }],
  ])('%s', (_, scrollTop, count, expected) => {
    expect(rowWindow(scrollTop, 720, 36, count, 10)).toEqual(expected)
  })
})
