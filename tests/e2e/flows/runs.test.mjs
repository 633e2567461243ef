// A step-1 run from the form: the option lists from BRAIN, the run going to its end while
// its card, stage line, task pool and concurrency pill follow, then stop, continue and
// delete with their confirmations.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import * as h from '../lib/harness.mjs'
import * as r from '../lib/runs.mjs'

const skip = await h.skipReason(r.RUN_COMMANDS)

describe('step-1 runs', { skip }, () => {
  let context
  let brain
  let page
  before(async () => {
    context = await h.openBrowser()
    ;({ brain, page } = await r.openSignedIn(context, 'runs'))
  })
  after(async () => {
    await context?.close()
    await h.stopAll()
  })

  it('fills the form lists from BRAIN and narrows them with the region', { timeout: 60_000 }, async () => {
    assert.deepEqual(await r.optionValues(page, 'datasetId'), ['fundamental6', 'pv1', 'analyst4', 'news12'])
    assert.equal(
      (await page.locator('select[name=datasetId] option[value=analyst4]').textContent()).trim(),
      'analyst4 - Analyst Estimates',
    )
    assert.deepEqual(await r.optionValues(page, 'region'), ['USA', 'EUR', 'ASI'])
    assert.deepEqual(await r.optionValues(page, 'universe'), ['TOP3000', 'TOP1000', 'TOP500'])
    assert.deepEqual(await r.optionValues(page, 'neutralization'), ['SUBINDUSTRY', 'INDUSTRY', 'MARKET', 'NONE'])
    assert.ok(await page.getByText('点击左侧“添加任务”创建第一条 step1 任务。').isVisible())

    await page.locator('select[name=datasetId]').selectOption('analyst4')
    await page.locator('select[name=region]').selectOption('EUR')
    // BRAIN offers no EUR data set for TOP3000: the choice is cleared and the field is typed in.
    await page.locator('input[name=datasetId]').waitFor({ timeout: 10_000 })
    assert.equal(await page.locator('input[name=datasetId]').inputValue(), '')
    // The lists follow the region.
    assert.deepEqual(await r.optionValues(page, 'universe'), ['TOP1200', 'TOP400'])
    assert.ok((await r.optionValues(page, 'neutralization')).includes('COUNTRY'))
    await page.locator('select[name=universe]').selectOption('TOP1200')
    await page.locator('select[name=datasetId]').waitFor({ timeout: 10_000 })
    assert.deepEqual(await r.optionValues(page, 'datasetId'), ['eur_fundamental2', 'eur_pv3'])

    await page.locator('select[name=region]').selectOption('USA')
    await page.locator('select[name=universe]').selectOption('TOP3000')
    await page.waitForFunction(() => document.querySelector('select[name=datasetId] option[value=analyst4]'))
  })

  let firstRun
  it('runs a run from the form to its end while card, pool and pills follow', { timeout: 240_000 }, async () => {
    assert.equal((await page.locator('[data-pill=quota] .pill__label').textContent()).trim(), '--/--')
    await r.control(brain, 'rate-limit', { limit: 100, remaining: 50, reset: 120 })
    await r.fillRunForm(page, { maxRun: 3 })
    const start = page.getByRole('button', { name: '添加任务' })
    const started = r.addTask(page)
    // The button is busy with its progress line while the pool is prepared and the run created.
    const progress = page.locator('[data-start-progress]')
    await progress.waitFor({ timeout: 10_000 })
    const [title, count] = await progress.locator('span').allTextContents()
    assert.match(title, /^(正在|已复用)\S+$/)
    assert.match(count, /^(已等待 \d+ 秒|\d+\/\d+)$/)
    assert.equal(await page.getByRole('button', { name: '启动中...' }).count(), 1)
    const { text, runId } = await started
    assert.ok(r.START_MESSAGES.step1.includes(text), text)
    assert.match(runId, /^step1-run-\d+$/)
    assert.ok(await start.isEnabled())
    firstRun = runId

    const { last, seen } = await r.watchRun(page, runId, (s) => s.status === '已完成')
    const states = seen.map((s) => s.state).filter(Boolean)
    assert.ok(states.some((s) => s.status === '运行中' || s.status === '排队中'), 'the card showed the run before its end')
    assert.ok(
      states.some((s) => s.status === '运行中' && s.stage !== '运行中' && s.stage !== ''),
      `a stage line while running: ${JSON.stringify(states.map((s) => s.stage))}`,
    )
    assert.ok(seen.some((s) => s.pill === '1/8'), `the pill counted the active run: ${seen.map((s) => s.pill)}`)
    assert.ok(states.every((s) => !s.buttons.includes('删除') || s.status === '已完成'), 'no delete while active')

    assert.equal(last.state.stage, '本轮任务已全部跑完')
    assert.equal(last.state.icon, 'task_alt')
    assert.match(last.state.progress, /^进度 3\/3$/)
    assert.match(last.state.counts, /^已处理=3 成功=\d 失败=\d 达标=\d 不达标=\d 达标率=\d+\.\d%$/)
    assert.deepEqual(last.state.buttons, ['查看参数', '删除'])
    assert.equal(last.stats.total, '3')
    assert.equal(last.stats.progress, '3/3')
    assert.equal(last.stats.queued, '0')
    assert.equal(last.stats.running, '0')
    // Each simulation's rate-limit headers reach the quota pill (BRAIN counts down from 50).
    await page.waitForFunction(() => document.querySelector('[data-pill=quota] .pill__label')?.textContent?.trim() === '48/100', null, {
      timeout: 15_000,
    })
    assert.equal(
      await page.locator('[data-pill=quota]').getAttribute('title'),
      '今日已回测 52 次，可回测 48 次，总额度 100 次；预计 2分0秒 后重置',
    )
    // The concurrency pill follows the end of the run (read 600 ms after its event).
    await page.waitForFunction(() => document.querySelector('[data-pill=concurrency] .pill__label')?.textContent?.trim() === '0/8', null, {
      timeout: 15_000,
    })

    // Its parameters, and loading them back into the form.
    await r.card(page, runId).getByRole('button', { name: '查看参数' }).click()
    const sheet = page.getByRole('dialog', { name: '任务参数' })
    await sheet.waitFor()
    const sheetText = await sheet.textContent()
    for (const part of [runId, 'step1_default', 'analyst4', 'USA', 'TOP3000', 'EQUITY', 'SUBINDUSTRY']) assert.ok(sheetText.includes(part), part)
    await page.locator('input[name=maxRun]').fill('7')
    await r.forgetToasts(page)
    await sheet.getByRole('button', { name: '读取参数' }).click()
    await h.waitForToast(page, (t) => t === '已读取任务参数到左侧配置')
    assert.equal(await page.locator('input[name=maxRun]').inputValue(), '3')
  })

  it('stops, continues and deletes a run, each after its confirmation', { timeout: 300_000 }, async () => {
    // Simulations that take a while, so the run is still going when it is stopped.
    await r.control(brain, 'simulation-progress-polls', { n: 40 })
    await r.fillRunForm(page, { maxRun: 2 })
    const { runId } = await r.addTask(page)
    assert.ok(runId && runId !== firstRun)
    await r.watchRun(page, runId, (s) => s.status === '运行中', { timeout: 60_000 })

    // Declined: nothing changes.
    assert.equal(await r.confirmAction(page, runId, '停止', '停止任务', '取消'), `确认停止任务 ${runId} 吗？`)
    await page.waitForTimeout(1500)
    assert.equal((await r.cardState(page, runId)).status, '运行中')

    assert.equal(await r.confirmAction(page, runId, '停止', '停止任务', '确认'), `确认停止任务 ${runId} 吗？`)
    await h.waitForToast(page, (t) => t === '任务已停止，需要继续时可点击任务卡片上的“继续运行”')
    const stopped = await r.watchRun(page, runId, (s) => s.status === '已停止', { timeout: 30_000 })
    assert.equal(stopped.last.state.stage, '任务已停止。想接着跑时，点击任务卡片上的“继续运行”即可。')
    assert.equal(stopped.last.state.icon, 'error')
    assert.deepEqual(stopped.last.state.buttons, ['查看参数', '继续运行', '删除'])

    await r.control(brain, 'simulation-progress-polls', { n: 1 })
    assert.equal(await r.confirmAction(page, runId, '继续运行', '继续任务', '确认'), `确认继续任务 ${runId} 吗？`)
    await h.waitForToast(page, (t) => t === '任务已从未完成位置继续运行')
    const resumed = await r.watchRun(page, runId, (s) => s.status === '已完成')
    assert.ok(resumed.seen.some((s) => s.state && ['运行中', '排队中'].includes(s.state.status)))
    assert.match(resumed.last.state.progress, /^进度 2\/2$/)

    assert.equal(
      await r.confirmAction(page, runId, '删除', '删除任务', '取消'),
      `确认删除任务 ${runId} 吗？此操作不可恢复。`,
    )
    assert.ok((await r.cardIds(page)).includes(runId))
    await r.confirmAction(page, runId, '删除', '删除任务', '确认删除')
    await h.waitForToast(page, (t) => t === '任务已删除')
    await r.card(page, runId).waitFor({ state: 'detached', timeout: 10_000 })
    assert.deepEqual(await r.cardIds(page), [firstRun])
    assert.equal((await r.poolStats(page)).total, '3')
  })
})
