// A step-1 run from the workspace's form to its card: started over the fake BRAIN's data
// set, stopped, continued from where it stopped, stopped again and deleted.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import * as h from '../lib/harness.mjs'

const RUN_COMMANDS = [
  'brain_start_step1_run',
  'brain_list_step1_runs',
  'brain_stop_step1_run',
  'brain_restart_step1_run',
  'brain_delete_step1_run',
]
const skip = await h.skipReason([...h.SIGN_IN_COMMANDS, ...RUN_COMMANDS])

describe('step-1 run card', { skip }, () => {
  let context
  let page
  const dataRoot = h.tempDir('step-runs')

  before(async () => {
    context = await h.openBrowser()
    const brain = await h.startFakeBrain({ alphas: 20 })
    const host = await h.startHost(dataRoot, brain.base)
    page = await context.newPage()
    await h.signInThroughForm(page, host, brain)
  })
  after(async () => {
    await context?.close()
    await h.stopAll()
  })

  const card = () => page.locator('[data-run^="step1-run-"]')
  // Answers the card action's confirmation with its confirm button.
  async function confirm(title, ok = '确认') {
    const dialog = page.getByRole('dialog', { name: title })
    await dialog.waitFor()
    await dialog.getByRole('button', { name: ok, exact: true }).click()
  }
  async function act(label, title, toast, ok) {
    await card().getByRole('button', { name: label, exact: true }).click()
    await confirm(title, ok)
    await h.waitForToast(page, (t) => t === toast)
  }

  it('starts a run and shows its card', { timeout: 180_000 }, async () => {
    // Without the platform's option lists the neutralization starts empty.
    const neutralization = page.locator('label.field', { hasText: '中性化 Neutralization' }).locator('input, select')
    if ((await neutralization.evaluate((el) => el.tagName)) === 'SELECT') await neutralization.selectOption('SUBINDUSTRY')
    else await neutralization.fill('SUBINDUSTRY')
    await page.getByRole('button', { name: '添加任务' }).click()
    // The form prepares the pool first, so the start finds it stored and reuses it.
    const shown = await h.waitForToast(page, (t) => t.includes('表达式池') || t.includes('不能为空') || t.includes('失败'), 150_000)
    assert.equal(shown, '已复用表达式池并继续执行任务')
    await card().waitFor({ timeout: 15_000 })
    assert.equal(await card().count(), 1)
    await card().getByRole('button', { name: '停止', exact: true }).waitFor()
    assert.equal(await card().getByRole('button', { name: '删除', exact: true }).count(), 0)
  })

  it('stops, continues and deletes the run from its card', { timeout: 120_000 }, async () => {
    await act('停止', '停止任务', '任务已停止，需要继续时可点击任务卡片上的“继续运行”')
    await card().getByRole('button', { name: '继续运行', exact: true }).waitFor({ timeout: 15_000 })

    await act('继续运行', '继续任务', '任务已从未完成位置继续运行')
    await card().getByRole('button', { name: '停止', exact: true }).waitFor({ timeout: 15_000 })

    await act('停止', '停止任务', '任务已停止，需要继续时可点击任务卡片上的“继续运行”')
    await card().getByRole('button', { name: '删除', exact: true }).waitFor({ timeout: 15_000 })
    await act('删除', '删除任务', '任务已删除', '确认删除')
    await page.waitForFunction(() => !document.querySelector('[data-run^="step1-run-"]'), null, { timeout: 15_000 })
  })
})
