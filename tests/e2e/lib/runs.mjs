// What the step-run flows share: signing in to the working views, the run form, the
// cards of the task pool, the confirmations, and scripting the running fake BRAIN.
import assert from 'node:assert/strict'
import * as h from './harness.mjs'

export const RUN_COMMANDS = [
  ...h.SIGN_IN_COMMANDS,
  'brain_get_data_sets',
  'brain_get_simulation_options',
  'brain_prepare_step1_run',
  'brain_start_step1_run',
  'brain_list_step1_runs',
  'brain_stop_step1_run',
  'brain_delete_step1_run',
  'brain_restart_step1_run',
  'brain_get_task_concurrency_status',
  'brain_get_simulation_rate_limit_status',
]
export const SEED_RUN_COMMANDS = [
  ...RUN_COMMANDS,
  'brain_prepare_step2_run',
  'brain_start_step2_run',
  'brain_list_step2_runs',
  'brain_prepare_step3_run',
  'brain_start_step3_run',
  'brain_list_step3_runs',
]

// The executor polls a simulation every 5 s; at this scale that is 1.25 s, longer than the
// one-second quiet time after which the page lists the runs again, so the cards move
// while a run goes on instead of only once it has ended.
export const RUN_TIME_SCALE = 0.25

export const START_MESSAGES = {
  step1: ['已生成表达式池并启动新任务', '已复用表达式池并继续执行任务'],
  step2: ['已生成二阶段表达式池并启动新任务', '已复用二阶段表达式池并继续执行任务'],
  step3: ['已生成三阶段表达式池并启动新任务', '已复用三阶段表达式池并继续执行任务'],
}

/** Messages shown so far no longer count for the next waitForToast. */
export async function forgetToasts(page) {
  await page.evaluate(() => {
    if (window.__toastLog) window.__toastLog.length = 0
  })
}

/** Scripts the running fake BRAIN (see fake_brain/control_server.h). */
export async function control(brain, what, params = {}) {
  assert.ok(brain.control, 'the fake BRAIN printed no control address')
  const query = new URLSearchParams(Object.entries(params).map(([k, v]) => [k, String(v)]))
  const response = await fetch(`${brain.control}/${what}?${query}`, { method: 'POST' })
  assert.equal(response.status, 204, `control ${what}: ${await response.text()}`)
}

/** Starts fake BRAIN and host, signs in and waits for the step-1 page with its lists. */
export async function openSignedIn(context, name, { permissions, timeScale = RUN_TIME_SCALE } = {}) {
  const brain = await h.startFakeBrain({ alphas: 12, permissions })
  const host = await h.startHost(h.tempDir(name), brain.base, { timeScale })
  const page = await context.newPage()
  await h.signInThroughForm(page, host, brain, { timeout: 180_000 })
  await workspaceReady(page, 'step1')
  return { brain, host, page }
}

export async function workspaceReady(page, step) {
  await page.locator(`section.workspace[data-page=${step}] .workspace__form`).waitFor({ timeout: 60_000 })
  await page.locator('select[name=datasetId]').waitFor({ timeout: 30_000 })
}

export async function goToStep(page, step) {
  await page.locator(`[data-nav=${step}]`).click()
  await page.waitForURL(new RegExp(`#/${step}$`))
  await workspaceReady(page, step)
}

export async function optionValues(page, field) {
  return page.locator(`select[name=${field}] option`).evaluateAll((options) => options.map((o) => o.value).filter(Boolean))
}

export async function fillRunForm(page, { datasetId = 'analyst4', neutralization = 'SUBINDUSTRY', maxRun = 3 } = {}) {
  await page.locator('select[name=datasetId]').selectOption(datasetId)
  await page.locator('select[name=neutralization]').selectOption(neutralization)
  await page.locator('input[name=maxRun]').fill(String(maxRun))
}

export const cards = (page) => page.locator('.run-card')
export const card = (page, runId) => page.locator(`.run-card[data-run="${runId}"]`)
export const cardIds = (page) => cards(page).evaluateAll((list) => list.map((c) => c.getAttribute('data-run')))

/** The state of one card as the user sees it. */
export async function cardState(page, runId) {
  const c = card(page, runId)
  if ((await c.count()) === 0) return null
  return c.evaluate((el) => ({
    status: el.querySelector('.run-card__status')?.textContent?.trim() ?? '',
    icon: el.querySelector('.run-card__head .material-symbols-outlined')?.textContent?.trim() ?? '',
    stage: el.querySelector('.terminal__line')?.textContent?.trim() ?? '',
    counts: el.querySelector('.terminal__counts')?.textContent?.replace(/\s+/g, ' ').trim() ?? '',
    progress: el.querySelector('.run-card__foot > span')?.textContent?.trim() ?? '',
    buttons: [...el.querySelectorAll('.run-card__actions button')].map((b) => b.textContent.trim()),
  }))
}

export async function poolStats(page) {
  return page.locator('[data-stat]').evaluateAll((list) =>
    Object.fromEntries(list.map((d) => [d.getAttribute('data-stat'), d.querySelector('dd')?.textContent?.trim()])),
  )
}

export const concurrencyPill = (page) => page.locator('[data-pill=concurrency] .pill__label').textContent()

/**
 * Presses "添加任务" and answers the message it ends with and, when a run started, its id
 * (the selected card).
 */
export async function addTask(page, step = 'step1') {
  // Messages already on screen are marked, so that a repeat of the same text still counts.
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.setAttribute('data-e2e-seen', '')))
  await page.getByRole('button', { name: '添加任务' }).click()
  const fresh = page.locator('.toast:not([data-e2e-seen])').first()
  await fresh.waitFor({ timeout: 120_000 })
  const text = (await fresh.textContent()).trim()
  const started = START_MESSAGES[step].includes(text)
  let runId = null
  if (started) {
    const selected = page.locator('.run-card.is-selected')
    await selected.waitFor({ timeout: 30_000 })
    runId = await selected.getAttribute('data-run')
  }
  return { text, started, runId }
}

/**
 * Waits until the card's state passes `done`, sampling what the page showed meanwhile
 * (card, pool figures, concurrency pill) for the caller's assertions.
 */
export async function watchRun(page, runId, done, { timeout = 180_000 } = {}) {
  const seen = []
  const deadline = Date.now() + timeout
  for (;;) {
    const state = await cardState(page, runId)
    const sample = { state, stats: await poolStats(page), pill: (await concurrencyPill(page))?.trim() }
    seen.push(sample)
    if (state && done(state)) return { last: sample, seen }
    if (Date.now() > deadline) throw new Error(`run ${runId} did not get there; last: ${JSON.stringify(sample)}`)
    await page.waitForTimeout(200)
  }
}

/** Clicks a card button, then answers its confirmation with `answer`. */
export async function confirmAction(page, runId, button, title, answer) {
  await forgetToasts(page)
  await card(page, runId).getByRole('button', { name: button, exact: true }).click()
  const dialog = page.getByRole('dialog', { name: title })
  await dialog.waitFor()
  const text = (await dialog.locator('.confirm-text').textContent()).trim()
  await dialog.getByRole('button', { name: answer, exact: true }).click()
  await dialog.waitFor({ state: 'detached' })
  return text
}
