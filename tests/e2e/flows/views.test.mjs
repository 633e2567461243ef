// The views as a user meets them, in a 1280 x 720 and a 1600 x 1000 window: the step form
// with its start button and progress line, the alpha table's metric columns, the
// filters and the dialogs lie inside the window and apart from each other. Besides: the
// step form keeps what was typed across pages and refuses an unset number, a short
// synchronisation's card ends finished, and a page whose script or a group code whose
// image fails to load says so.
import assert from 'node:assert/strict'
import http from 'node:http'
import { after, before, describe, it } from 'node:test'
import * as h from '../lib/harness.mjs'
import * as r from '../lib/runs.mjs'
import { assertApart, assertInside, box, boxes, visibleArea, windowArea } from '../lib/layout.mjs'

const SIZES = [
  { width: 1280, height: 720 },
  { width: 1600, height: 1000 },
]
const METRICS = ['sharpe', 'fitness', 'returns', 'turnover', 'selfCorrelation']
const skip = await h.skipReason([
  ...r.RUN_COMMANDS,
  'brain_list_local_alphas',
  'brain_get_qualified_alpha_check_status',
  'get_feishu_notification_config',
  'save_feishu_notification_config',
  'send_feishu_test_notification',
  'app_get_master_group_qr',
])

/** The maker's service: the consultant group's code points at an image that is not there. */
async function startMakerService() {
  const server = http.createServer((req, res) => {
    req.resume()
    req.on('end', () => {
      if (req.method === 'GET') {
        res.writeHead(404, { 'Content-Type': 'text/plain' })
        return res.end('no such image')
      }
      const data = req.url.endsWith('/wechatGroup/getMasterGroupQr')
        ? { groupId: 1, groupName: '顾问交流群', qrUrl: `${origin}/no-such-code.png` }
        : undefined
      res.writeHead(200, { 'Content-Type': 'application/json' })
      res.end(JSON.stringify({ code: 200, data }))
    })
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const origin = `http://127.0.0.1:${server.address().port}`
  return { origin, base: `${origin}/api/app`, close: () => server.close() }
}

describe('views at both window sizes', { skip }, () => {
  let context
  let maker
  let page
  let watched
  let runId

  before(async () => {
    context = await h.openBrowser()
    maker = await startMakerService()
    const brain = await h.startFakeBrain({ alphas: 30 })
    const host = await h.startHost(h.tempDir('views'), brain.base, { ZYQ_APP_API_BASE: maker.base })
    page = await context.newPage()
    watched = await h.watchPage(page)
    await h.signInThroughForm(page, host, brain, { timeout: 180_000 })
    await r.workspaceReady(page, 'step1')
  })
  after(async () => {
    maker?.close()
    await context?.close()
    await h.stopAll()
  })

  async function goTo(name) {
    if (!page.url().endsWith(`#/${name}`)) {
      await page.locator(`[data-nav=${name}]`).click()
      await page.waitForURL(new RegExp(`#/${name}$`))
    }
    if (name.startsWith('step')) await r.workspaceReady(page, name)
    else await page.locator(`[data-page=${name}]`).waitFor()
  }
  async function openMenuEntry(name) {
    await page.locator('[data-menu-button]').click()
    await page.getByRole('menuitem', { name }).click()
  }
  // The dialog, its buttons and what it shows of a message: inside the window, apart.
  async function checkDialog(dialog, what) {
    const win = await windowArea(page)
    const frame = await box(dialog)
    assertInside(frame, win, what)
    const header = { ...(await box(dialog.locator('.dialog__header'))), name: 'header' }
    const buttons = await boxes(dialog.locator('.dialog__footer button'))
    assert.ok(buttons.length > 0, `${what} has no buttons`)
    for (const b of buttons) assertInside(b, win, `${what}: button ${b.name}`)
    const notices = await boxes(dialog.locator('.dialog__notice'))
    for (const n of notices) assertInside(n, frame, `${what}: its message`)
    assertApart([header, ...buttons, ...notices], what)
  }

  for (const size of SIZES) {
    const at = `at ${size.width}x${size.height}`

    it(`step forms ${at}: fields apart, the start button and its progress line in the window`, { timeout: 240_000 }, async () => {
      await page.setViewportSize(size)
      await goTo('step1')
      const win = await windowArea(page)
      assertApart(await boxes(page.locator('.workspace__fields .field')), 'step-1 fields')
      const add = { ...(await box(page.getByRole('button', { name: '添加任务' }))), name: '添加任务' }
      const slot = { ...(await box(page.locator('.workspace__progress-slot'))), name: 'progress line' }
      assertInside(add, win)
      assertInside(slot, win)
      assertApart([add, slot])

      // Every place the progress line takes while the start runs.
      await page.evaluate(() => {
        const seen = (window.__progressBoxes = [])
        new MutationObserver(() => {
          const line = document.querySelector('[data-start-progress]')
          if (!line) return
          const b = line.getBoundingClientRect()
          seen.push({ name: 'progress line', left: b.left, top: b.top, right: b.right, bottom: b.bottom })
        }).observe(document.body, { subtree: true, childList: true, characterData: true })
      })
      await r.fillRunForm(page, { maxRun: 2 })
      const started = await r.addTask(page)
      assert.ok(r.START_MESSAGES.step1.includes(started.text), started.text)
      runId = started.runId
      const lines = await page.evaluate(() => window.__progressBoxes)
      assert.ok(lines.length > 0, 'no progress line while the run started')
      for (const line of lines) assertInside(line, win)

      // Step 2 with its seed filter open: the longest form.
      await goTo('step2')
      await page.locator('.seed__toggle').click()
      await page.locator('input[name=minShortCount]').waitFor()
      assertApart(await boxes(page.locator('.workspace__fields .field')), 'step-2 fields')
      assertInside({ ...(await box(page.getByRole('button', { name: '添加任务' }))), name: '添加任务' }, win)
      await page.locator('.seed__toggle').click()
    })

    it(`alpha table ${at}: metric columns in view, beside opaque pinned columns`, { timeout: 90_000 }, async () => {
      await page.setViewportSize(size)
      await goTo('alphas')
      await page.locator('.alphas-table tbody tr td.cell--text').first().waitFor()
      const win = await windowArea(page)
      const wrap = page.locator('.alphas-table-wrap')
      // The table's own box holds its horizontal scroll bar: all of it in the window.
      assertInside(await box(wrap), win, 'the table and its scroll bar')
      const shown = await visibleArea(wrap)
      const pinned = await boxes(page.locator('.alphas-table th.is-pinned-left'))
      const pinnedEdge = Math.max(...pinned.map((b) => b.right))
      for (const key of METRICS) {
        const cell = await box(page.locator(`.alphas-table th[data-column=${key}]`))
        assertInside(cell, win)
        assertInside(cell, shown, `${key} (beside the table's scroll)`)
        assert.ok(cell.left >= pinnedEdge - 0.5, `${key} lies under the pinned columns`)
      }

      // Scrolled sideways with the rows tinted, nothing shows through a pinned cell.
      const rowColour = page.locator('.alphas-filters__rowcolor')
      await rowColour.getByRole('button', { name: '开启', exact: true }).click()
      await wrap.evaluate((el) => (el.scrollLeft = 400))
      const colours = await page
        .locator('.alphas-table .is-pinned')
        .evaluateAll((cells) => [...new Set(cells.map((c) => getComputedStyle(c).backgroundColor))])
      for (const colour of colours) assert.match(colour, /^rgb\(/, `a pinned cell is see-through: ${colour}`)
      await wrap.evaluate((el) => (el.scrollLeft = 0))
      await rowColour.getByRole('button', { name: '关闭', exact: true }).click()
    })

    it(`filters ${at}: the advanced row one line per control, apart`, { timeout: 60_000 }, async () => {
      await page.setViewportSize(size)
      await goTo('alphas')
      const win = await windowArea(page)
      await page.getByRole('button', { name: '展开高级筛选' }).click()
      const advanced = page.locator('[data-advanced-filters]')
      await advanced.waitFor()
      const shortcuts = await boxes(advanced.locator('.date-range > *'))
      for (const b of shortcuts) {
        assertInside(b, win)
        assert.ok(b.bottom - b.top < 44, `"${b.name}" wraps: ${b.bottom - b.top} px high`)
      }
      assertApart([...shortcuts, ...(await boxes(advanced.locator(':scope > label.field')))], 'advanced filters')
      assertApart(await boxes(page.locator('.alphas-filters__row:first-child > *')), 'filters')
      await page.getByRole('button', { name: '收起高级筛选' }).click()
    })

    it(`dialogs ${at}: inside the window, one message at a time, never over the header`, { timeout: 90_000 }, async () => {
      await page.setViewportSize(size)
      await goTo('step1')
      await openMenuEntry('配置通知')
      const notify = page.getByRole('dialog', { name: '配置通知' })
      await notify.waitFor()
      await checkDialog(notify, 'the notification dialog')
      // A refused save, then a failed test: the newer message replaces the older.
      await notify.locator('input[name=webhookUrl]').fill('http://example.com/hook')
      await notify.locator('input[name=secret]').fill('secret')
      await notify.getByRole('button', { name: '保存' }).click()
      await notify.locator('.dialog__notice').waitFor()
      const first = (await notify.locator('.dialog__notice').textContent()).trim()
      await notify.getByRole('button', { name: '测试通知' }).click()
      await page.waitForFunction((text) => {
        const shown = [...document.querySelectorAll('.dialog__notice')].map((n) => n.textContent.trim())
        return shown.length === 1 && shown[0] !== text
      }, first)
      assert.equal(await page.locator('.toasts .toast').count(), 0, 'a message lies over the page while the dialog is open')
      await checkDialog(notify, 'the notification dialog with a message')
      await notify.getByRole('button', { name: '取消' }).click()
      await notify.waitFor({ state: 'detached' })

      await r.card(page, runId).getByRole('button', { name: '查看参数', exact: true }).click()
      const sheet = page.getByRole('dialog', { name: '任务参数' })
      await sheet.waitFor()
      await checkDialog(sheet, 'the parameter sheet')
      await sheet.getByRole('button', { name: '关闭' }).click()
      await sheet.waitFor({ state: 'detached' })

      await page.getByRole('button', { name: '自定义模板' }).click()
      await page.getByRole('button', { name: '打开模板编辑器' }).click()
      const editor = page.getByRole('dialog', { name: '自定义模板编辑器' })
      await editor.waitFor()
      await checkDialog(editor, 'the template editor')
      await editor.locator('.dialog__footer').getByRole('button', { name: '关闭' }).click()
      await editor.waitFor({ state: 'detached' })
      await page.getByRole('button', { name: '默认生成' }).click()
    })
  }

  it('shows a cut expression whole on hover and copies it', { timeout: 60_000 }, async () => {
    await page.setViewportSize(SIZES[0])
    await goTo('alphas')
    await page.locator('.alphas-table tbody tr td.cell--text').first().waitFor()
    const cut = await page.locator('.alphas-table .expr').evaluateAll((cells) => cells.findIndex((c) => c.scrollWidth > c.clientWidth))
    assert.ok(cut >= 0, 'no expression is cut at 1280 px')
    const cell = page.locator('.alphas-table .expr').nth(cut)
    const whole = (await cell.textContent()).trim()
    await cell.hover()
    const peek = page.locator('[data-expression-peek]')
    await peek.waitFor()
    assert.equal((await peek.locator('.expr-peek__text').textContent()).trim(), whole)
    assertInside(await box(peek), await windowArea(page), 'the whole expression')
    await peek.getByRole('button', { name: '复制' }).click()
    await h.waitForToast(page, (t) => t === '已复制表达式')
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), whole)
  })

  it('keeps the step form across pages and refuses a number left at 请选择', { timeout: 60_000 }, async () => {
    await goTo('step1')
    await page.locator('input[name=maxRun]').fill('7')
    await page.locator('select[name=delay]').selectOption('')
    await goTo('alphas')
    await goTo('step1')
    assert.equal(await page.locator('input[name=maxRun]').inputValue(), '7')
    assert.equal(await page.locator('select[name=delay]').inputValue(), '')

    const sent = watched.commands.length
    await page.getByRole('button', { name: '添加任务' }).click()
    await h.waitForToast(page, (t) => t === '请先设置“延迟 Delay”，再添加任务')
    assert.ok(!watched.commands.slice(sent).some((c) => c.startsWith('brain_prepare_')), 'the start was sent')
    await page.locator('select[name=delay]').selectOption('1')
  })

  it('restores the run parameters from its sheet, each row a value the run had', { timeout: 60_000 }, async () => {
    await goTo('step1')
    await page.locator('input[name=maxRun]').fill('9')
    await page.locator('input[name=decay]').fill('12')
    await r.card(page, runId).getByRole('button', { name: '查看参数', exact: true }).click()
    const sheet = page.getByRole('dialog', { name: '任务参数' })
    await sheet.waitFor()
    const rows = await sheet.locator('.sheet__list > div').evaluateAll((list) =>
      Object.fromEntries(list.map((d) => [d.querySelector('dt').textContent.trim(), d.querySelector('dd').textContent.trim()])),
    )
    assert.ok(!Object.values(rows).includes('-'), JSON.stringify(rows))
    assert.equal(rows['任务表达式数 Max Run'], '2')
    assert.equal(rows['衰减平滑 Decay'], '5')
    await sheet.getByRole('button', { name: '读取参数' }).click()
    await sheet.waitFor({ state: 'detached' })
    assert.equal(await page.locator('input[name=maxRun]').inputValue(), '2')
    assert.equal(await page.locator('input[name=decay]').inputValue(), '5')
  })

  it('ends the card of a short synchronisation as finished, whenever the start answer comes', { timeout: 60_000 }, async () => {
    await goTo('alphas')
    // The start answer held back until the synchronisation has long ended and said so.
    let answered
    const delivered = new Promise((resolve) => (answered = resolve))
    await page.route('**/invoke/brain_sync_all_alphas', async (route) => {
      const response = await route.fetch()
      await new Promise((resolve) => setTimeout(resolve, 1500))
      await route.fulfill({ response })
      answered()
    })
    await page.getByRole('button', { name: '同步近3天 Alpha' }).click()
    await delivered
    const card = page.locator('[data-job-card=sync]')
    await page.waitForFunction(() => document.querySelector('[data-job-card=sync] .job-card__badge')?.textContent.trim() === '已完成', null, {
      timeout: 15_000,
    })
    await page.waitForTimeout(500)
    assert.equal((await card.locator('.job-card__badge').textContent()).trim(), '已完成')
    assert.ok(await page.getByRole('button', { name: '同步近3天 Alpha' }).isEnabled())
    await page.unroute('**/invoke/brain_sync_all_alphas')
  })

  it('shows the link of a group code whose image does not load', { timeout: 30_000 }, async () => {
    await openMenuEntry('申请顾问群')
    const dialog = page.getByRole('dialog', { name: '申请顾问群' })
    await dialog.waitFor()
    const link = dialog.locator('[data-qr-link] a')
    await link.waitFor()
    assert.equal((await link.textContent()).trim(), `${maker.origin}/no-such-code.png`)
    assert.equal(await dialog.locator('img').count(), 0)
    await dialog.getByRole('button', { name: '关闭' }).click()
  })

  it('says when a page cannot load and reloads on request', { timeout: 120_000 }, async () => {
    const chunk = /\/assets\/StatsPage-[^/]+\.js(\?|$)/
    await page.route(chunk, (route) => route.abort())
    // A new page load, since the workspace fetches every page's code once it shows.
    await page.reload()
    await page.locator('.shell-header').waitFor({ timeout: 60_000 })
    await page.locator('[data-nav=stats]').click()
    const failed = page.locator('[data-view-failed]')
    await failed.waitFor({ timeout: 15_000 })
    assert.ok((await failed.textContent()).includes('页面加载失败'))
    await page.unroute(chunk)
    await failed.getByRole('button', { name: '重新加载' }).click()
    await page.locator('.shell-header').waitFor({ timeout: 60_000 })
    await page.locator('[data-nav=stats]').click()
    await page.locator('[data-page=stats]').waitFor({ timeout: 30_000 })
    assert.equal(await failed.count(), 0)
  })
})
