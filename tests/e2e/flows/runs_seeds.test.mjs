// Steps 2 and 3 draw their seeds from the results of the step before: a step-1 run's
// alphas seed a step-2 run, whose alphas seed a step-3 run.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import * as h from '../lib/harness.mjs'
import * as r from '../lib/runs.mjs'

const skip = await h.skipReason(r.SEED_RUN_COMMANDS)

describe('seeded runs of steps 2 and 3', { skip }, () => {
  let context
  let page
  before(async () => {
    context = await h.openBrowser()
    ;({ page } = await r.openSignedIn(context, 'runs-seeds', { timeScale: 0.05 }))
  })
  after(async () => {
    await context?.close()
    await h.stopAll()
  })

  it('refuses step 2 before step 1 has results', { timeout: 60_000 }, async () => {
    await r.goToStep(page, 'step2')
    assert.ok(await page.getByText('点击左侧“添加任务”创建第一条 step2 任务。').isVisible())
    await r.fillRunForm(page, { maxRun: 2 })
    const { text, started } = await r.addTask(page, 'step2')
    assert.equal(started, false)
    assert.ok(h.hasChinese(text), text)
    assert.equal(await r.cards(page).count(), 0)
  })

  const finishRun = async (step, maxRun) => {
    await r.goToStep(page, step)
    await r.fillRunForm(page, { maxRun })
    const { text, runId } = await r.addTask(page, step)
    assert.ok(runId, `${step} did not start: ${text}`)
    assert.match(runId, new RegExp(`^${step}-run-\\d+$`))
    const { last } = await r.watchRun(page, runId, (s) => s.status === '已完成')
    assert.match(last.state.progress, new RegExp(`^进度 ${maxRun}/${maxRun}$`))
    return runId
  }

  it('runs step 1, then step 2 from its results, then step 3 from those', { timeout: 600_000 }, async () => {
    await finishRun('step1', 3)
    const step2 = await finishRun('step2', 2)
    // Each step lists only its own runs.
    assert.deepEqual(await r.cardIds(page), [step2])
    // The seed filter of step 3 names the step it draws on.
    await r.goToStep(page, 'step3')
    assert.ok(await page.getByText('从二阶段的结果中挑选种子（进入本阶段的门槛）').first().isVisible())
    const step3 = await finishRun('step3', 2)
    assert.deepEqual(await r.cardIds(page), [step3])
    await r.goToStep(page, 'step1')
    assert.equal(await r.cards(page).count(), 1)
  })
})
