import { describe, expect, it } from 'vitest'
import {
  analyseTemplates,
  asciiPunctuation,
  closureIssue,
  fieldOptions,
  flattenChoices,
  poolSummary,
  readRuns,
  stageLine,
  waitingText,
} from '../src/steps/runs'
import { numberOrUnset, seedFilterOfScopeKey } from '../src/steps/stepForm'

const run = (over: Record<string, unknown>) =>
  readRuns([
    {
      runId: 'r1',
      status: 'running',
      totalScheduled: 100,
      totalRunning: 3,
      totalCompleted: 40,
      totalInvalid: 7,
      totalQualified: 10,
      totalUnqualified: 30,
      ...over,
    },
  ])[0]

describe('task pool', () => {
  it('counts queued expressions only for runs that can still run', () => {
    expect(poolSummary([run({})])).toEqual({
      total: 100,
      queued: 50,
      running: 3,
      progress: '47/100',
      failed: 7,
      qualified: 10,
      rate: '25.0%',
    })
    expect(poolSummary([run({ status: 'stopped' })]).queued).toBe(0)
    expect(poolSummary([]).rate).toBe('0.0%')
  })

  it('writes the stage line with the next ordinal and the waiting time', () => {
    const now = Date.parse('2026-01-01T00:01:05Z')
    const r = run({ totalCompleted: 25, totalInvalid: 5, currentStage: '第 12 条 等待平台回测结果', currentExpressionUpdatedAt: '2026-01-01T00:00:00Z' })
    expect(stageLine(r, now)).toBe('第 31 条等待平台回测结果（已等待 1 分 5 秒）')
    expect(stageLine(run({ currentStage: '第 3 条 已提交回测' }), now)).toBe('第 48 条已提交回测')
    expect(stageLine(run({ status: 'completed', currentStage: '第 3 条 已提交回测' }), now)).toBe('已提交回测')
    expect(stageLine(run({ currentStage: '第 3 条' }), now)).toBe('运行中')
    expect(stageLine(run({ currentStage: '准备中' }), now)).toBe('准备中')
    expect([59_000, 61_000, 3_720_000].map(waitingText)).toEqual(['59 秒', '1 分 1 秒', '1 小时 2 分'])
  })
})

describe('custom templates', () => {
  it.each([
    ['rank(close)', null],
    ['rank(close))', '多余的 )'],
    ['rank(close]', '( 应该由 ) 闭合，但遇到了 ]'],
    ['rank("a)b", close)', null],
    ['rank("a(b, close)', '引号 " 未闭合'],
    ["f('it\\'s', [x)", '[ 应该由 ] 闭合，但遇到了 )'],
    ['group_rank(ts_mean({field}, {window}), {group}', '( 未闭合，缺少 )'],
  ])('%s', (line, issue) => expect(closureIssue(line)).toBe(issue))

  it('lists used and unknown placeholders once and numbers the lines', () => {
    const result = analyseTemplates('rank({field})\n\n ts_mean({field2}, {days}) \nrank({days}]')
    expect(result.templates).toEqual(['rank({field})', 'ts_mean({field2}, {days})', 'rank({days}]'])
    expect(result.used).toEqual(['{field}', '{field2}'])
    expect(result.invalid).toEqual(['{days}'])
    expect(result.issueTexts).toEqual(['第 4 行：( 应该由 ) 闭合，但遇到了 ]'])
  })

  it('turns full-width punctuation into ASCII without moving characters', () => {
    const text = 'rank（close，5）；“a”‘b’【x】'
    const out = asciiPunctuation(text)
    expect(out).toBe(`rank(close,5);"a"'b'[x]`)
    expect(out.length).toBe(text.length)
  })
})

describe('option lists', () => {
  it('flattens plain values, objects and maps, dropping repeats', () => {
    expect(flattenChoices(['USA', ' EUR ', 'USA', ''])).toEqual([
      { value: 'USA', label: 'USA' },
      { value: 'EUR', label: 'EUR' },
    ])
    expect(flattenChoices([{ value: 'TOP3000', label: '前 3000' }, { name: 'TOP1000' }])).toEqual([
      { value: 'TOP3000', label: '前 3000' },
      { value: 'TOP1000', label: 'TOP1000' },
    ])
    expect(flattenChoices({ SUBINDUSTRY: 'Subindustry', MARKET: 'Market' })).toEqual([
      { value: 'SUBINDUSTRY', label: 'Subindustry' },
      { value: 'MARKET', label: 'Market' },
    ])
  })

  it('narrows choices by the current instrument type and region', () => {
    const answer = {
      actions: {
        POST: {
          settings: {
            children: {
              universe: {
                choices: {
                  instrumentType: {
                    EQUITY: { region: { USA: [{ value: 'TOP3000' }, { value: 'TOP1000' }], CHN: [{ value: 'TOP2000U' }] } },
                  },
                },
              },
              instrument_type: { choices: [{ value: 'EQUITY', label: 'Equity' }] },
            },
          },
        },
      },
    }
    const current = { instrumentType: 'EQUITY', region: 'USA' }
    expect(fieldOptions(answer, 'universe', current).map((o) => o.value)).toEqual(['TOP3000', 'TOP1000'])
    expect(fieldOptions(answer, 'universe', { ...current, region: 'CHN' }).map((o) => o.value)).toEqual(['TOP2000U'])
    expect(fieldOptions(answer, 'instrumentType', current)).toEqual([{ value: 'EQUITY', label: 'Equity' }])
    expect(fieldOptions(null, 'region', current)).toEqual([])
  })
})

describe('step form', () => {
  it.each([
    ['', null],
    ['  ', null],
    ['abc', null],
    ['0', 0],
    ['1', 1],
    ['0.75', 0.75],
  ])('reads %j as %j, never an unset field as 0', (raw, value) => {
    expect(numberOrUnset(raw)).toBe(value)
  })

  it('reads the seed filter a run used from its scope key', () => {
    const key = 'step3:analyst4:USA:TOP3000:1:EQUITY:1.1:0.8:120:90:2026-03-01 00:00:00+08:00:none:seed0123456789abcdef'
    expect(seedFilterOfScopeKey(key)).toEqual({ sharpeThreshold: 1.1, fitnessThreshold: 0.8, minLongCount: 120, minShortCount: 90 })
    expect(seedFilterOfScopeKey('analyst4:USA:1:TOP3000:EQUITY')).toBeNull()
    expect(seedFilterOfScopeKey('step2:analyst4:USA')).toBeNull()
    expect(seedFilterOfScopeKey(null)).toBeNull()
  })
})
