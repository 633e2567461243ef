// The statistics page over the fake BRAIN's small library of known statistics: the cards,
// the stage board and the four charts (read from the chart instances), a page that is not
// blank, escaped labels in the tooltips, the parameter table, and a failed silent refresh
// that keeps the last dashboard.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import * as h from '../lib/harness.mjs'

const skip = await h.skipReason([...h.SIGN_IN_COMMANDS, 'brain_get_stats_dashboard', 'brain_get_parameter_performance_stats'])

// The chart on `[data-chart=key]`, as plain data read from its instance's options.
function chartData(page, key) {
  return page.evaluate((key) => {
    const chart = document.querySelector(`[data-chart="${key}"]`)?.chart
    if (!chart) return null
    const o = chart.getOption()
    const series = o.series[0]
    const points = series.data.map((d) => ({ name: d.name ?? null, value: d.value, color: d.itemStyle?.color ?? null }))
    const axis = key === 'grade' ? o.xAxis[0].data : key === 'blocker' ? o.yAxis[0].data : null
    return { type: series.type, points, axis }
  }, key)
}

// Distinct colours and how often `rgb` occurs in a PNG, counted in the browser.
function pixelStats(page, png, rgb) {
  return page.evaluate(
    async ({ b64, rgb }) => {
      const img = new Image()
      img.src = `data:image/png;base64,${b64}`
      await img.decode()
      const canvas = document.createElement('canvas')
      canvas.width = img.width
      canvas.height = img.height
      const ctx = canvas.getContext('2d')
      ctx.drawImage(img, 0, 0)
      const data = ctx.getImageData(0, 0, img.width, img.height).data
      const colours = new Set()
      let hits = 0
      for (let i = 0; i < data.length; i += 4) {
        colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2])
        if (rgb && Math.abs(data[i] - rgb[0]) < 4 && Math.abs(data[i + 1] - rgb[1]) < 4 && Math.abs(data[i + 2] - rgb[2]) < 4) hits++
      }
      return { colours: colours.size, hits }
    },
    { b64: png.toString('base64'), rgb },
  )
}

describe('statistics page', { skip }, () => {
  let context
  let page
  const dataRoot = h.tempDir('stats')

  before(async () => {
    context = await h.openBrowser()
    const brain = await h.startFakeBrain({ library: 'stats' })
    const host = await h.startHost(dataRoot, brain.base)
    page = await context.newPage()
    await h.signInThroughForm(page, host, brain)
    await page.locator('[data-nav="stats"]').click()
    await page.waitForURL(/#\/stats$/)
    await page.getByText('本地 Alpha 总数').waitFor()
  })
  after(async () => {
    await context?.close()
    await h.stopAll()
  })

  const cards = () =>
    page.locator('.stats-card').evaluateAll((els) =>
      els.map((el) => [
        el.querySelector('.stats-card__title').textContent.trim(),
        el.querySelector('.stats-card__value').textContent.trim(),
        el.querySelector('.stats-card__sub').textContent.trim(),
      ]),
    )

  it('shows the library counts in the cards and the stage board', { timeout: 60_000 }, async () => {
    assert.deepEqual(await cards(), [
      ['本地 Alpha 总数', '9', '近 7 天新增 4'],
      ['达标数', '6', '达标率 66.7%'],
      ['可提交数', '0', '可提交率 0.0%'],
      ['已提交数', '1', '提交率 11.1%'],
    ])
    assert.match((await page.locator('[data-stats-status]').textContent()).trim(), /^更新于 \d\d:\d\d:\d\d$/)
    const stages = await page.locator('.stage-board__item').evaluateAll((els) =>
      els.map((el) => [el.querySelector('.stage-board__label').textContent.trim(), el.querySelector('.stage-board__tasks').textContent.trim()]),
    )
    assert.deepEqual(stages, [
      ['一阶段', '0 个任务'],
      ['二阶段', '0 个任务'],
      ['三阶段', '0 个任务'],
    ])
    const funnel = await page
      .locator('.funnel__steps li')
      .evaluateAll((els) => els.map((el) => [...el.children].map((c) => c.textContent.trim()).join(' | ')))
    assert.deepEqual(funnel, [
      '总数 9 | 当前本地 Alpha 总量 | 基准：100%',
      '达标 6 | 通过基础质量门槛 | 达标率：66.7% | 未达标 3',
      '待检查池 5 | 达标且未提交 | 进入检查池比例：83.3% | 已提交 1',
      '已检查自相关 0 | 已做可提交检查 | 检查覆盖率：0.0% | 未检查 5',
      '已提交 1 | 已正式提交到平台 | 总提交率：11.1%',
    ])
  })

  it('draws the four charts with the library numbers', { timeout: 60_000 }, async () => {
    const color = await chartData(page, 'color')
    assert.equal(color.type, 'pie')
    // Largest first; the two single buckets in either order.
    assert.deepEqual(color.points.slice(0, 2), [
      { name: 'GREEN', value: 4, color: '#10b981' },
      { name: 'RED', value: 3, color: '#ef4444' },
    ])
    assert.deepEqual(
      color.points.slice(2).sort((a, b) => a.name.localeCompare(b.name)),
      [
        { name: 'BLUE', value: 1, color: '#3b82f6' },
        { name: 'PURPLE', value: 1, color: '#8b5cf6' },
      ],
    )

    const grade = await chartData(page, 'grade')
    assert.equal(grade.type, 'bar')
    const grades = Object.fromEntries(grade.axis.map((label, i) => [label, grade.points[i].value]))
    assert.deepEqual(grades, { GOOD: 3, AVERAGE: 2, SPECTACULAR: 1, EXCELLENT: 1, INFERIOR: 1, '<I>X</I>': 1 })
    assert.deepEqual(grade.axis.slice(0, 2), ['GOOD', 'AVERAGE'])
    assert.equal(grade.points[grade.axis.indexOf('<I>X</I>')].color, '#9ca3af')

    const funnel = await chartData(page, 'funnel')
    assert.equal(funnel.type, 'funnel')
    assert.deepEqual(
      funnel.points.map((p) => [p.name, p.value]),
      [
        ['总数', 9],
        ['达标', 6],
        ['待检查池', 5],
        ['已检查自相关', 0],
        ['已提交', 1],
      ],
    )

    const blockers = await chartData(page, 'blocker')
    assert.deepEqual(
      blockers.axis.map((label, i) => [label, blockers.points[i].value]),
      [
        ['Sharpe 不足', 2],
        ['Fitness 不足', 2],
        ['Turnover 不合适', 2],
        ['Checks 失败', 3],
        ['Self Corr 过高', 0],
      ],
    )
  })

  it('renders a page that is not blank, with the ring in its colours', { timeout: 60_000 }, async () => {
    const whole = await pixelStats(page, await page.screenshot({ fullPage: true }), null)
    assert.ok(whole.colours > 200, `only ${whole.colours} colours in the page`)
    await page.locator('[data-chart="color"]').scrollIntoViewIfNeeded()
    const ring = await pixelStats(page, await page.locator('[data-chart="color"]').screenshot(), [0x10, 0xb9, 0x81])
    assert.ok(ring.hits > 500, `the GREEN part of the ring has ${ring.hits} pixels`)
  })

  it('shows a stored markup grade as text in the tooltip', { timeout: 60_000 }, async () => {
    const el = page.locator('[data-chart="grade"]')
    await el.scrollIntoViewIfNeeded()
    const point = await page.evaluate(() => {
      const chart = document.querySelector('[data-chart="grade"]').chart
      const index = chart.getOption().xAxis[0].data.indexOf('<I>X</I>')
      return chart.convertToPixel({ seriesIndex: 0 }, [index, 0.5])
    })
    const box = await el.boundingBox()
    await page.mouse.move(box.x + point[0], box.y + point[1])
    const tooltip = await page.waitForFunction(() => {
      const tips = [...document.querySelectorAll('[data-chart="grade"] div')].filter((d) => d.textContent.includes('<I>X</I>'))
      return tips.length ? { html: tips[0].innerHTML, italics: tips[0].querySelectorAll('i').length } : null
    })
    const { html, italics } = await tooltip.jsonValue()
    assert.equal(italics, 0)
    assert.ok(html.includes('&lt;I&gt;X&lt;/I&gt;：1'), html)
  })

  it('analyses the parameters grouped by stage, best first', { timeout: 60_000 }, async () => {
    await page.getByRole('button', { name: '开始分析参数效果' }).click()
    await page.getByText('已按阶段分组，并优先按达标数、达标率排序。').waitFor()
    const groups = await page.locator('.param-group').evaluateAll((els) =>
      els.map((el) => ({
        head: el.querySelector('.param-group__head').textContent.replace(/\s+/g, ' ').trim(),
        rows: [...el.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.trim())),
      })),
    )
    const cells = (n, data, q, total, rate) => [String(n), data, 'SUBINDUSTRY', 'USA', '1', 'TOP3000', total, q, rate]
    assert.deepEqual(groups, [
      { head: '一阶段2 组参数组合', rows: [cells(1, 'fundamental6', '2', '2', '100.0%'), cells(2, 'pv1', '2', '4', '50.0%')] },
      { head: '二阶段1 组参数组合', rows: [cells(1, 'analyst4', '2', '2', '100.0%')] },
      { head: '其他1 组参数组合', rows: [cells(1, 'UNSET', '0', '1', '0.0%')] },
    ])
  })

  it('keeps the last dashboard when a silent refresh fails', { timeout: 60_000 }, async () => {
    const before = await cards()
    await page.route('**/invoke/brain_get_stats_dashboard', (route) =>
      route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: '统计数据读取失败' }) }),
    )
    await page.getByRole('button', { name: '手动刷新' }).click()
    assert.equal(await h.waitForToast(page, (t) => t === '统计数据读取失败'), '统计数据读取失败')
    await page.waitForFunction(() => /^更新于/.test(document.querySelector('[data-stats-status]').textContent.trim()))
    assert.deepEqual(await cards(), before)
    assert.equal(await page.locator('[data-stats-error]').count(), 0)
    const color = await chartData(page, 'color')
    assert.equal(color.points.reduce((n, p) => n + p.value, 0), 9)

    // Once the command answers again, a refresh redraws.
    await page.unroute('**/invoke/brain_get_stats_dashboard')
    await page.getByRole('button', { name: '手动刷新' }).click()
    await page.locator('.stats-page.is-pulsing').waitFor()
    assert.deepEqual(await cards(), before)
  })
})
