#!/usr/bin/env node
// The view benchmark: how long a user waits, in Chromium, from an input to the painted
// frame that shows its answer, on a library of 100,000 alphas and 1,000 step runs.
//
//   node bench/views/views_bench.mjs [--build DIR] [--tries N] [--only NAMES] [--data DIR]
//        [--host PATH] [--fake-brain PATH] [--seed PATH] [--chromium PATH] [--json FILE]
//
// --build DIR   the build folder whose executables are used (default: build/ of this tree):
//               zyq-qorvel-browser-host, tools/fake_brain/fake-brain and
//               bench/views/bench_views_seed; --host, --fake-brain and --seed name one each.
// --tries N     samples per interaction (default 20).
// --only NAMES  comma-separated groups: first-visit, visits, analysis, pages, tabs, sorts,
//               keyword, region, page-size, scroll (default: all).
// --data DIR    keeps the seeded data home in DIR and reuses it on the next run (seeding
//               takes a while); without it a temporary one is made and removed.
// --json FILE   also writes every sample.
// It prints a Markdown table (interaction / p50 / p95 / target) for the README.
//
// The workspace is written straight into the encrypted workspace database by
// bench_views_seed (the project's own stores, no synchronisation), then the browser host
// serves it against the standalone fake BRAIN, and Chromium signs in through the form.
//
// What is timed. At the input, a capturing listener notes the event's timeStamp (the
// moment the browser took the input, on the page's performance.now() clock). A
// MutationObserver then tests after each DOM change whether the page shows the expected
// answer (for the library: the first row holds the alpha the core lists first for the
// same query, and the counter line reads "当前显示 n 条，共 total 条"; the expected
// answer is asked from the host's command endpoint before the input). Chromium draws a
// DOM change in the frame whose requestAnimationFrame callbacks run next: after them the
// renderer restyles, lays out, paints and commits that frame, and the compositor draws it
// before it starts the next frame's main-thread work. So the time taken is that of the
// second requestAnimationFrame callback after the change: the frame with the change has
// been painted and handed over by then (this counts up to one frame interval more than the
// bare paint, never less). A filter change counts from the end of the page's 450 ms quiet
// time (the figure less 450 ms). Scrolling: the page is scrolled through its 500 rows by
// mouse wheel (240 px a notch); the figure of one pass is its longest gap between two
// requestAnimationFrame callbacks (a frame that took that long), p50 and p95 over passes.
// The HTTP cache is off, as in the desktop host (its pages come from the app's own scheme),
// so a first visit loads and compiles its page's code.

import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const ROOT = fileURLToPath(new URL('../..', import.meta.url))
// Between a page load and the first visits.
const FIRST_VISIT_PAUSE_MS = 1000
const GROUPS = ['first-visit', 'visits', 'analysis', 'pages', 'tabs', 'sorts', 'keyword', 'region', 'page-size', 'scroll']

function parseArgs(argv) {
  const args = { build: path.join(ROOT, 'build'), tries: 20, only: GROUPS }
  for (let i = 0; i < argv.length; i++) {
    const key = argv[i]
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`missing value after ${key}`)
      return argv[++i]
    }
    if (key === '--build') args.build = path.resolve(value())
    else if (key === '--tries') args.tries = Number(value())
    else if (key === '--only') args.only = value().split(',')
    else if (key === '--data') args.data = path.resolve(value())
    else if (key === '--host') args.host = path.resolve(value())
    else if (key === '--fake-brain') args.fakeBrain = path.resolve(value())
    else if (key === '--seed') args.seed = path.resolve(value())
    else if (key === '--chromium') args.chromium = path.resolve(value())
    else if (key === '--json') args.json = path.resolve(value())
    else throw new Error(`unknown argument ${key} (see the header of ${path.basename(fileURLToPath(import.meta.url))})`)
  }
  args.host ??= path.join(args.build, 'zyq-qorvel-browser-host')
  args.fakeBrain ??= path.join(args.build, 'tools/fake_brain/fake-brain')
  args.seed ??= path.join(args.build, 'bench/views/bench_views_seed')
  for (const g of args.only) if (!GROUPS.includes(g)) throw new Error(`unknown group ${g}; groups: ${GROUPS.join(', ')}`)
  if (!(args.tries >= 1)) throw new Error('--tries must be at least 1')
  return args
}

const args = parseArgs(process.argv.slice(2))
process.env.ZYQ_BROWSER_HOST = args.host
process.env.ZYQ_FAKE_BRAIN = args.fakeBrain
if (args.chromium) process.env.ZYQ_CHROMIUM = args.chromium
const h = await import('../../tests/e2e/lib/harness.mjs')

// Where the page's parts are found; one place to follow a change of the views' markup.
const SEL = {
  nav: (page) => `[data-nav="${page}"]`,
  alphas: '[data-page="alphas"]',
  stats: '[data-page="stats"]',
  step3: '[data-page="step3"]',
  firstRow: '[data-page="alphas"] tbody tr',
  keyword: 'input[placeholder="Alpha ID / 名称 / Tag"]',
  region: '[data-page="alphas"] input[placeholder="USA"]',
  pageSize: 'select[aria-label="每页条数"]',
}

// ---- in the page ------------------------------------------------------------------------
function pageHelper() {
  let armed = null
  for (const type of ['click', 'input', 'keydown']) {
    window.addEventListener(
      type,
      (event) => {
        if (armed && armed.input === null && armed.spec.input === type && event.isTrusted) armed.input = event.timeStamp
      },
      { capture: true, passive: true },
    )
  }
  const textOf = (selector) => document.querySelector(selector)?.textContent ?? null
  const hasAll = (text, all = [], none = []) => text !== null && all.every((s) => text.includes(s)) && none.every((s) => !text.includes(s))
  function holds(state) {
    const spec = state.spec
    if (spec.kind === 'list') {
      if (!hasAll(textOf(spec.root), [`当前显示 ${spec.count} 条，共 ${spec.total} 条`])) return false
      return spec.firstId === null || (textOf(spec.firstRow) ?? '').includes(spec.firstId)
    }
    if (spec.kind === 'text') return hasAll(textOf(spec.root), spec.all, spec.none)
    if (spec.kind === 'sequence') {
      // The pending state must have shown before the answer counts.
      if (!state.seen) state.seen = hasAll(textOf(spec.root), spec.pending)
      return state.seen && hasAll(textOf(spec.root), spec.all, spec.none)
    }
    throw new Error(`unknown predicate ${spec.kind}`)
  }
  window.__viewBench = {
    /** false when the page shows the answer already (the sample would time nothing). */
    arm(spec) {
      const state = { spec, input: null, changed: null, painted: null, seen: false }
      if (holds(state)) return false
      let observer = null
      state.done = new Promise((resolve) => {
        const check = () => {
          if (state.changed !== null || !holds(state)) return
          state.changed = performance.now()
          observer.disconnect()
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              state.painted = performance.now()
              resolve()
            }),
          )
        }
        observer = new MutationObserver(check)
        observer.observe(document, { subtree: true, childList: true, characterData: true, attributes: true })
      })
      armed = state
      return true
    },
    async result(timeoutMs) {
      const state = armed
      const timedOut = await Promise.race([state.done.then(() => false), new Promise((r) => setTimeout(() => r(true), timeoutMs))])
      armed = null
      return { timedOut, input: state.input, changed: state.changed, painted: state.painted }
    },
    // Frame gaps while the page is scrolled by the wheel.
    startFrames() {
      const gaps = []
      let last = performance.now()
      let running = true
      const tick = (t) => {
        gaps.push(t - last)
        last = t
        if (running) requestAnimationFrame(tick)
      }
      requestAnimationFrame((t) => {
        last = t
        requestAnimationFrame(tick)
      })
      window.__viewBenchFrames = { gaps, stop: () => (running = false) }
    },
    stopFrames() {
      const f = window.__viewBenchFrames
      f.stop()
      return { frames: f.gaps.length, longest: Math.max(0, ...f.gaps) }
    },
    // The element that scrolls the rows vertically, and where it stands.
    scroller(selector, toTop) {
      let el = document.querySelector(selector)
      while (el && el !== document.body) {
        const style = getComputedStyle(el)
        if (el.scrollHeight > el.clientHeight + 1 && /(auto|scroll)/.test(style.overflowY)) break
        el = el.parentElement
      }
      if (!el || el === document.body) el = document.scrollingElement
      if (toTop) el.scrollTop = 0
      return { top: el.scrollTop, height: el.scrollHeight, client: el.clientHeight }
    },
  }
}

// ---- measuring --------------------------------------------------------------------------
const samples = new Map() // interaction -> [ms]
const notes = []

function record(name, ms) {
  if (!samples.has(name)) samples.set(name, [])
  samples.get(name).push(ms)
}

/** Times one input: `act` performs it; the page must come to show `spec`. */
async function timed(page, name, spec, act, { subtract = 0 } = {}) {
  const armed = await page.evaluate((s) => window.__viewBench.arm(s), spec)
  if (!armed) {
    await act()
    notes.push(`${name}: the answer was on screen before the input; sample left out`)
    return null
  }
  await act()
  const r = await page.evaluate((t) => window.__viewBench.result(t), 60_000)
  if (r.timedOut || r.input === null) throw new Error(`${name}: ${r.input === null ? 'no input event seen' : 'the answer never showed'} (${JSON.stringify(spec)})`)
  const ms = r.painted - r.input - subtract
  record(name, ms)
  return ms
}

async function waitShown(page, spec, act) {
  const armed = await page.evaluate((s) => window.__viewBench.arm(s), spec)
  await act()
  if (armed) {
    const r = await page.evaluate((t) => window.__viewBench.result(t), 60_000)
    if (r.timedOut) throw new Error(`the page never showed ${JSON.stringify(spec)}`)
  }
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))]
}

// ---- the library's expected answers -----------------------------------------------------
function makeInvoke(host) {
  return async (cmd, body) => {
    const response = await fetch(`${host.origin}/invoke/${cmd}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Zyq-Token': host.token, Origin: host.origin },
      body: JSON.stringify(body ?? {}),
    })
    const answer = await response.json()
    if (response.status !== 200) throw new Error(`${cmd}: ${JSON.stringify(answer)}`)
    return answer
  }
}

// The keys of the library's list query, in its order.
const LIST_QUERY_KEYS = [
  'category', 'keyword', 'datasetId', 'region', 'stepName', 'grade', 'color', 'dateCreatedGte', 'dateCreatedLte',
  'sharpeGte', 'fitnessGte', 'selfCorrelationLte', 'sortBy', 'sortOrder', 'limit', 'offset',
]

const defaultView = () => ({ tab: 'all', keyword: '', region: '', sortBy: null, sortOrder: null, limit: 20, offset: 0 })

async function expectList(invoke, v) {
  const text = (s) => (s.trim() === '' ? null : s.trim())
  // Every filter the benchmark leaves alone is sent as null, as the page sends it.
  const query = {
    ...Object.fromEntries(LIST_QUERY_KEYS.map((key) => [key, null])),
    category: v.tab === 'all' ? null : v.tab,
    keyword: text(v.keyword),
    region: text(v.region),
    sortBy: v.sortBy,
    sortOrder: v.sortOrder,
    limit: v.limit,
    offset: v.offset,
  }
  const answer = await invoke('brain_list_local_alphas', { query })
  return {
    kind: 'list',
    input: 'click',
    root: SEL.alphas,
    firstRow: SEL.firstRow,
    firstId: answer.items[0]?.alphaId ?? null,
    count: answer.items.length,
    total: answer.total,
  }
}

// ---- the run ------------------------------------------------------------------------------
async function seed(dataRoot) {
  const db = path.join(dataRoot, 'data', 'com.pemrox.zyq-qorvel', 'workspace-UX12345-encrypted.db')
  if (fs.existsSync(db)) return
  const result = spawnSync(args.seed, ['--data-home', path.join(dataRoot, 'data')], { stdio: 'inherit' })
  if (result.status !== 0) throw new Error(`${args.seed} failed (${result.status ?? result.signal})`)
}

async function main() {
  const missing = h.missingBinaries()
  if (!fs.existsSync(args.seed)) missing.push(args.seed)
  if (missing.length) throw new Error(`missing ${missing.join(', ')}; build first (scripts/build.sh)`)
  const dataRoot = args.data ?? h.tempDir('views')
  fs.mkdirSync(dataRoot, { recursive: true })
  await seed(dataRoot)

  const brain = await h.startFakeBrain()
  // Real pacing (no time scale), and the maker service pointed at a closed loopback port.
  const host = await h.startHost(dataRoot, brain.base, { timeScale: 1, ZYQ_APP_API_BASE: 'http://127.0.0.1:9' })
  const invoke = makeInvoke(host)
  const context = await h.openBrowser({ viewport: { width: 1600, height: 1000 }, toastLog: false })
  const page = context.pages()[0] ?? (await context.newPage())
  await page.addInitScript(pageHelper)
  const cdp = await context.newCDPSession(page)
  await cdp.send('Network.enable')
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true })
  // A kept data home has the credentials saved by the last run: then the page signs in by itself.
  await page.goto(host.url)
  await page.waitForURL(/#\/(brain-login|step1)$/, { timeout: 120_000 })
  if (page.url().endsWith('#/brain-login')) await h.signInThroughForm(page, host, brain)

  const step3Runs = await invoke('brain_list_step3_runs', {})
  if (step3Runs.length === 0) throw new Error('the seeded workspace has no step-3 runs')
  const step3Spec = {
    kind: 'text',
    input: 'click',
    root: SEL.step3,
    all: [step3Runs[0].runId, step3Runs[step3Runs.length - 1].runId],
  }
  const dashboard = await invoke('brain_get_stats_dashboard', {})
  const totalText = dashboard.overview.totalAlphas.toLocaleString('zh-CN')
  const statsSpec = { kind: 'text', input: 'click', root: SEL.stats, all: ['更新于', totalText], none: ['正在加载'] }
  const click = (selector) => () => page.locator(selector).first().click()
  const N = args.tries
  const want = (g) => args.only.includes(g)

  await waitShown(page, step3Spec, click(SEL.nav('step3')))

  if (want('first-visit')) {
    for (let i = 0; i < N; i++) {
      // A new page load opens the first step page; the first visits start from step 3.
      await page.reload()
      await page.waitForURL(/#\/step1$/, { timeout: 120_000 })
      await waitShown(page, step3Spec, click(SEL.nav('step3')))
      // A person looks at the page a moment before going on; the page uses such idle time.
      await page.waitForTimeout(FIRST_VISIT_PAUSE_MS)
      await timed(page, 'open the library (first visit)', await expectList(invoke, defaultView()), click(SEL.nav('alphas')))
      await timed(page, 'statistics page (first visit)', statsSpec, click(SEL.nav('stats')))
      await waitShown(page, step3Spec, click(SEL.nav('step3')))
    }
  }
  if (want('visits')) {
    const library = await expectList(invoke, defaultView())
    for (let i = 0; i < N; i++) {
      await timed(page, 'open the library', library, click(SEL.nav('alphas')))
      await timed(page, 'statistics page (later visits)', statsSpec, click(SEL.nav('stats')))
      await timed(page, 'step workspace with 50 runs', step3Spec, click(SEL.nav('step3')))
    }
  }
  if (want('analysis')) {
    await waitShown(page, statsSpec, click(SEL.nav('stats')))
    const spec = {
      kind: 'sequence',
      input: 'click',
      root: SEL.stats,
      pending: ['正在分析历史参数效果'],
      all: ['已按阶段分组'],
      none: ['正在分析历史参数效果'],
    }
    const button = page.locator(`${SEL.stats} button`).filter({ hasText: /开始分析参数效果|重新分析/ })
    for (let i = 0; i < N; i++) await timed(page, 'parameter analysis', spec, () => button.first().click())
  }

  // The library's own interactions, from a freshly opened library.
  const v = defaultView()
  const list = async (name, act, { subtract = 0, input = 'click' } = {}) => {
    const spec = { ...(await expectList(invoke, v)), input }
    if (name) await timed(page, name, spec, act, { subtract })
    else await waitShown(page, spec, act)
  }
  await list(null, click(SEL.nav('alphas')))

  if (want('pages')) {
    const pager = (icon) => () =>
      page
        .locator(`${SEL.alphas} button`)
        .filter({ has: page.locator('.app-icon', { hasText: new RegExp(`^${icon}$`) }) })
        .first()
        .click()
    for (let i = 0; i < N; i++) {
      v.offset = v.limit
      await list('next page', pager('chevron_right'))
      v.offset = 0
      await list(null, pager('chevron_left'))
    }
  }
  if (want('tabs')) {
    const tabs = [
      ['failed', '不达标'],
      ['qualified', '达标'],
      ['submittable', '可提交'],
      ['submitted', '已提交'],
      ['all', '全部'],
    ]
    for (let i = 0; i < N; i++) {
      for (const [name, label] of tabs) {
        v.tab = name
        await list(`tab "${label}"`, () => page.getByRole('tab', { name: label, exact: true }).click())
      }
    }
  }
  if (want('sorts')) {
    // Each sort starts from one whose first row differs (Self Corr ascending starts with the
    // unchecked alphas, newest first, as 创建时间 descending does).
    const columns = [
      ['sharpe', 'Sharpe'],
      ['dateCreated', '创建时间'],
      ['fitness', 'Fitness'],
      ['returns', 'Returns'],
      ['turnover', 'Turnover'],
      ['selfCorrelation', 'Self Corr'],
    ]
    const header = (label) => () => page.getByRole('columnheader', { name: new RegExp(`^${label}`) }).click()
    for (let i = 0; i < N; i++) {
      for (const [prop, label] of columns) {
        for (const order of ['descending', 'ascending']) {
          Object.assign(v, { sortBy: prop, sortOrder: order, offset: 0 })
          await list(`sort by ${label}`, header(label))
        }
      }
    }
    Object.assign(v, { sortBy: null, sortOrder: null })
    await list(null, header('Self Corr'))
  }
  if (want('keyword')) {
    const words = ['analyst4', 'news12', 'pv1_', 'fundamental6', 'model16', 'R00123']
    for (let i = 0; i < N; i++) {
      v.keyword = words[i % words.length]
      await list('keyword filter', () => page.locator(SEL.keyword).fill(v.keyword), { subtract: 450, input: 'input' })
    }
    v.keyword = ''
    await list(null, () => page.locator(SEL.keyword).fill(''), { input: 'input' })
  }
  if (want('region')) {
    await page.getByRole('button', { name: '展开高级筛选' }).click()
    const regions = ['CHN', 'EUR', 'ASI', 'USA']
    for (let i = 0; i < N; i++) {
      v.region = regions[i % regions.length]
      await list('region filter', () => page.locator(SEL.region).fill(v.region), { subtract: 450, input: 'input' })
    }
    v.region = ''
    await list(null, () => page.locator(SEL.region).fill(''), { input: 'input' })
    await page.getByRole('button', { name: '收起高级筛选' }).click()
  }
  // The page size by keyboard on the focused list (End: 500, Home: 20), so the page gets a
  // trusted input as from the user's choice.
  const pageSize = (key) => async () => {
    await page.locator(SEL.pageSize).focus()
    await page.keyboard.press(key)
  }
  if (want('page-size')) {
    for (let i = 0; i < N; i++) {
      v.limit = 500
      await list('500 rows a page', pageSize('End'), { input: 'keydown' })
      v.limit = 20
      await list(null, pageSize('Home'), { input: 'keydown' })
    }
  }
  if (want('scroll')) {
    v.limit = 500
    await list(null, pageSize('End'), { input: 'keydown' })
    const box = await page.locator(SEL.firstRow).first().boundingBox()
    for (let i = 0; i < N; i++) {
      await page.evaluate((s) => window.__viewBench.scroller(s, true), SEL.firstRow)
      await page.waitForTimeout(300)
      await page.mouse.move(box.x + Math.min(400, box.width / 2), 600)
      await page.evaluate(() => window.__viewBench.startFrames())
      let notches = 0
      let at = null
      for (; notches < 1000; notches++) {
        await page.mouse.wheel(0, 240)
        await page.waitForTimeout(16)
        if (notches % 8 === 7) {
          at = await page.evaluate((sel) => window.__viewBench.scroller(sel, false), SEL.firstRow)
          if (at.top + at.client >= at.height - 2) break
        }
      }
      const f = await page.evaluate(() => window.__viewBench.stopFrames())
      if (at.top + at.client < at.height - 2) throw new Error(`scrolling stopped short: ${JSON.stringify(at)}`)
      record('scrolling through 500 rows (longest frame)', f.longest)
      if (i === 0) notes.push(`scrolling: ${at.height} px in ${notches + 1} notches, ${f.frames} frames a pass`)
    }
  }

  await context.close()
  return { dataRoot }
}

const TARGETS = {
  'statistics page (first visit)': { p95: 300, text: '≤ 300 ms' },
  'scrolling through 500 rows (longest frame)': { p95: 50, text: 'no frame over 50 ms' },
}
const ORDER = [
  'open the library (first visit)',
  'open the library',
  'keyword filter',
  'region filter',
  'sort by Sharpe',
  'sort by Fitness',
  'sort by Returns',
  'sort by Turnover',
  'sort by Self Corr',
  'sort by 创建时间',
  'tab "全部"',
  'tab "不达标"',
  'tab "达标"',
  'tab "可提交"',
  'tab "已提交"',
  'next page',
  '500 rows a page',
  'scrolling through 500 rows (longest frame)',
  'statistics page (first visit)',
  'statistics page (later visits)',
  'parameter analysis',
  'step workspace with 50 runs',
]

function table() {
  const names = [...ORDER.filter((n) => samples.has(n)), ...[...samples.keys()].filter((n) => !ORDER.includes(n))]
  const lines = ['| interaction | p50 | p95 | target |', '|---|---|---|---|']
  for (const name of names) {
    const sorted = [...samples.get(name)].sort((a, b) => a - b)
    const label = name === 'keyword filter' || name === 'region filter' ? `${name} (after the 450 ms quiet time)` : name
    const target = TARGETS[name]?.text ?? 'p50 ≤ 100 ms, p95 ≤ 200 ms'
    lines.push(`| ${label} | ${Math.round(percentile(sorted, 50))} ms | ${Math.round(percentile(sorted, 95))} ms | ${target} |`)
  }
  return lines.join('\n')
}

let failure = null
try {
  await main()
} catch (error) {
  failure = error
} finally {
  await h.stopAll()
}
const load = os.loadavg().map((x) => x.toFixed(2)).join(' ')
if (samples.size) {
  console.log(`\n${table()}\n`)
  console.log(`${args.tries} tries each, Chromium ${args.chromium ?? h.CHROMIUM}, 1600 × 1000; load average ${load}`)
}
for (const note of new Set(notes)) console.log(`note: ${note}`)
if (args.json) fs.writeFileSync(args.json, JSON.stringify(Object.fromEntries(samples), null, 1))
if (failure) {
  console.error(failure)
  process.exit(1)
}
