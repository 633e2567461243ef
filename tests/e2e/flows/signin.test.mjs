// The sign-in road against the fake BRAIN: a wrong password, the first synchronisation
// of a few hundred alphas, the working view with its pills and menu, and a restart that
// signs in from the saved credentials.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import * as h from '../lib/harness.mjs'

const skip = await h.skipReason(h.SIGN_IN_COMMANDS)
const notBuilt = skip ? [] : await h.unavailableCommands(['brain_get_task_concurrency_status', 'brain_get_stats_dashboard', 'brain_list_local_alphas'])
const ALPHAS = 300

describe('sign-in and first synchronisation', { skip }, () => {
  let context
  let brain
  let host
  let page
  let watch
  const dataRoot = h.tempDir('signin')

  before(async () => {
    context = await h.openBrowser()
    brain = await h.startFakeBrain({ alphas: ALPHAS })
    host = await h.startHost(dataRoot, brain.base)
    page = await context.newPage()
    watch = await h.watchPage(page)
    await page.goto(host.url)
    await page.waitForURL(/#\/brain-login$/, { timeout: 30_000 })
  })
  after(async () => {
    await context?.close()
    await h.stopAll()
  })

  it('refuses a wrong password with the Chinese error and stays on the sign-in screen', { timeout: 60_000 }, async () => {
    await page.locator('input[name=username]').fill(brain.account.username)
    await page.locator('input[name=password]').fill('not-the-password')
    await page.locator('button[type=submit]').click()
    const shown = await h.waitForToast(page, (t) => h.hasChinese(t) && !t.includes('成功'))
    assert.equal(shown, '账号或密码错误')
    assert.match(page.url(), /#\/brain-login$/)
    assert.equal(await page.locator('[data-pill]').count(), 0)
  })

  it('signs in, synchronises every alpha with moving progress and opens the main view', { timeout: 300_000 }, async () => {
    await page.locator('input[name=password]').fill(brain.account.password)
    await page.locator('button[type=submit]').click()
    await page.waitForURL(/#\/alpha-bootstrap$/, { timeout: 30_000 })
    await page.getByText('正在同步 Alpha 历史数据').waitFor()
    assert.ok(await page.getByText('STEP 3', { exact: true }).isVisible())

    const percents = []
    const counters = []
    let sawEstimate = false
    const deadline = Date.now() + 280_000
    while (!/#\/step1$/.test(page.url())) {
      if (Date.now() > deadline) throw new Error(`synchronisation did not finish; last: ${counters.at(-1)}`)
      const seen = await page.evaluate(() => {
        const bar = document.querySelector('[data-sync-progress]')
        if (!bar) return null
        return {
          percent: Number(bar.getAttribute('data-percent')),
          counter: document.querySelector('[data-sync-counter]')?.textContent.trim() ?? '',
          detail: document.querySelector('[data-sync-detail]')?.textContent ?? '',
        }
      })
      if (seen) {
        if (Number.isFinite(seen.percent)) percents.push(seen.percent)
        if (seen.counter) counters.push(seen.counter)
        if (seen.detail.includes('预计剩余')) sawEstimate = true
      }
      await page.waitForTimeout(200)
    }
    const progress = percents.filter((p) => p !== 6)
    assert.ok(progress.some((p) => p > 0 && p < 100), `no intermediate progress in ${percents}`)
    for (let i = 1; i < progress.length; i++) assert.ok(progress[i] >= progress[i - 1], `progress went back: ${progress}`)
    assert.ok(sawEstimate, 'no remaining-time estimate was shown')
    assert.match(counters.find((c) => c.includes(`总数 ${ALPHAS}`)) ?? '', /^已扫描 \d+ \/ 总数 300（\d+%） \/ 新增 \d+ \/ 跳过 \d+ \/ 失败 0$/)
    await h.waitForToast(page, (t) => t === '线上 Alpha 数据同步完成，正在进入主界面')
    // The working views did not flash between the sign-in and the first-sync page.
    const routes = await watch.routes()
    assert.ok(routes.indexOf('#/alpha-bootstrap') < routes.indexOf('#/step1'), `routes: ${routes}`)

    // The working view: navigation, pills, watermark.
    const nav = (await page.locator('[data-nav]').allTextContents()).map((t) => t.trim())
    assert.deepEqual(nav, ['一阶段', '二阶段', '三阶段', 'Alphas', '统计'])
    const status = await page.evaluate(async (token) => {
      const r = await fetch('/invoke/brain_get_alpha_bootstrap_state', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Zyq-Token': token },
        body: '{}',
      })
      return r.json()
    }, host.token)
    assert.deepEqual(status, { alphaCount: ALPHAS, requiresInitialSync: false })
  })

  it('shows the pills of the working view', { timeout: 60_000 }, async () => {
    const pill = (name) => page.locator(`[data-pill="${name}"]`)
    assert.equal((await pill('version').textContent()).trim(), 'v1.0.9')
    assert.equal((await pill('quota').locator('.pill__label').textContent()).trim(), '--/--')
    assert.equal(await pill('quota').getAttribute('title'), '今日回测额度暂未获取，开始提交回测后会自动更新')
    // The fake account holds the consultant permission.
    assert.equal((await pill('challenge').locator('.pill__label').textContent()).trim(), '顾问')
    assert.equal(await pill('challenge').getAttribute('title'), '当前 Brain 账号为顾问权限账号')
    assert.equal(await pill('challenge').locator('button').count(), 0)
    // The concurrency pill asks the core 3 s after a step page shows: 8 for consultants.
    const expected = notBuilt.includes('brain_get_task_concurrency_status') ? '0/3' : '0/8'
    await page.waitForFunction(
      (want) => document.querySelector('[data-pill="concurrency"] .pill__label')?.textContent.trim() === want,
      expected,
      { timeout: 15_000 },
    )
    const max = expected.split('/')[1]
    assert.equal(await pill('concurrency').getAttribute('title'), `任务并发：0 运行中 / ${max} 上限，剩余可跑 ${max}`)
  })

  it('opens the menu with its entries and the about dialog', { timeout: 30_000 }, async () => {
    await page.locator('[data-menu-button]').click()
    const entries = (await page.locator('.shell-menu__list [role=menuitem]').allTextContents()).map((t) => t.trim())
    assert.deepEqual(entries, ['关于', '配置通知', '申请顾问群', '检查更新'])
    await page.getByRole('menuitem', { name: '关于' }).click()
    const dialog = page.getByRole('dialog', { name: '开发者信息' })
    await dialog.waitFor()
    assert.ok((await dialog.textContent()).includes('v1.0.9'))
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    // A click elsewhere closes the menu.
    await page.locator('[data-menu-button]').click()
    await page.locator('.shell-main').click({ position: { x: 600, y: 400 } })
    assert.equal(await page.locator('.shell-menu__list').count(), 0)
  })

  it('navigates between working views and keeps the watermark and the copy menu', { timeout: 30_000 }, async () => {
    await page.locator('[data-nav="alphas"]').click()
    await page.waitForURL(/#\/alphas$/)
    if (notBuilt.includes('brain_list_local_alphas')) {
      await h.waitForToast(page, (t) => t === '此版本尚未提供该功能：brain_list_local_alphas')
      await page.getByText('当前还没有符合条件的 alpha 记录').waitFor()
    } else {
      await page.getByText(`共 ${ALPHAS} 条`, { exact: true }).waitFor()
      assert.equal(await page.locator('.alphas-table tbody tr').count(), 20)
    }
    // The first synchronisation's card is there until it is closed.
    const syncCard = page.locator('[data-job-card="sync"]')
    assert.ok((await syncCard.textContent()).includes('线上 Alpha 同步完成'))
    await syncCard.getByRole('button', { name: '关闭' }).click()
    assert.equal(await syncCard.count(), 0)
    await page.locator('[data-nav="stats"]').click()
    await page.waitForURL(/#\/stats$/)
    await page.getByRole('heading', { name: '数据统计面板' }).waitFor()
    if (notBuilt.includes('brain_get_stats_dashboard')) {
      // The command's Chinese refusal reaches the page as it stands.
      await page.locator('[data-stats-error]').waitFor()
      assert.equal((await page.locator('[data-stats-error]').textContent()).replace('error', '').trim(), '此版本尚未提供该功能：brain_get_stats_dashboard')
      assert.equal((await page.locator('[data-stats-status]').textContent()).trim(), '等待加载')
    } else {
      await page.getByText('本地 Alpha 总数').waitFor()
      assert.equal((await page.locator('.stats-card__value').first().textContent()).trim(), String(ALPHAS))
    }

    const layers = () =>
      page.evaluate(() =>
        ['__app_watermark_dark__', '__app_watermark_light__'].map((id) => {
          const el = document.getElementById(id)
          if (!el) return null
          const style = getComputedStyle(el)
          return { z: style.zIndex, events: style.pointerEvents, opacity: style.opacity }
        }),
      )
    assert.deepEqual(await layers(), [
      { z: '99999', events: 'none', opacity: '0.01' },
      { z: '99999', events: 'none', opacity: '0.01' },
    ])
    await page.evaluate(() => document.getElementById('__app_watermark_dark__').remove())
    await page.waitForFunction(() => !!document.getElementById('__app_watermark_dark__'))
    assert.equal((await layers()).filter(Boolean).length, 2)

    // Right click over selected text offers " 复制 "; over nothing it offers nothing.
    const title = page.locator('.shell-header__name')
    await title.selectText()
    await title.click({ button: 'right' })
    const copy = page.locator('.copy-menu [role=menuitem]')
    await copy.waitFor()
    assert.equal((await copy.textContent()).trim(), '复制')
    await copy.click()
    await h.waitForToast(page, (t) => t === '已复制选中文本' || t === '复制失败，请使用 Ctrl+C')
    await page.evaluate(() => window.getSelection().removeAllRanges())
    await page.locator('.shell-main').click({ button: 'right', position: { x: 700, y: 600 } })
    assert.equal(await page.locator('.copy-menu').count(), 0)
  })

  it('signs in from the saved credentials after a restart of the host', { timeout: 120_000 }, async () => {
    await page.close()
    await h.stopProcess(host.child)
    host = await h.startHost(dataRoot, brain.base)
    page = await context.newPage()
    watch = await h.watchPage(page)
    await page.goto(host.url)
    await page.waitForURL(/#\/step1$/, { timeout: 60_000 })
    const routes = await watch.routes()
    assert.ok(!routes.includes('#/brain-login'), `routes: ${routes}`)
    assert.ok(!routes.includes('#/alpha-bootstrap'), `routes: ${routes}`)
    assert.ok(!watch.commands.includes('brain_login'))
    assert.ok(watch.commands.includes('brain_bootstrap_auth_state'))
    assert.ok(await page.locator('#__app_watermark_dark__').count())
  })
})
