import { createRouter, createWebHashHistory } from 'vue-router'
import AppLoadingPage from './pages/AppLoadingPage.vue'
import BrainLoginPage from './pages/BrainLoginPage.vue'
import AlphaBootstrapPage from './pages/AlphaBootstrapPage.vue'

export const WORKSPACE_PAGES = ['step1', 'step2', 'step3', 'alphas', 'stats'] as const
export type WorkspacePage = (typeof WORKSPACE_PAGES)[number]
export const STEP_PAGES = ['step1', 'step2', 'step3']

// The workspace pages' code comes in on the first visit of each, and the Chinese font in
// about a hundred pieces by character range, each when a page first shows one of its
// characters. Both are also fetched once the workspace shows, one at a time when the page
// is idle, so that a first visit waits for neither (the statistics page's charts are half a
// megabyte of script).
const workspacePageCode = {
  step1: () => import('./pages/Step1Page.vue'),
  step2: () => import('./pages/Step2Page.vue'),
  step3: () => import('./pages/Step3Page.vue'),
  alphas: () => import('./pages/AlphasPage.vue'),
  stats: () => import('./pages/StatsPage.vue'),
} satisfies Record<WorkspacePage, () => Promise<unknown>>

function loadFonts(): Promise<unknown> {
  const faces: FontFace[] = []
  document.fonts.forEach((face) => void faces.push(face))
  return Promise.allSettled(faces.map((face) => face.load()))
}

let preloaded = false
export function preloadWorkspacePages() {
  if (preloaded) return
  preloaded = true
  const idle: (run: () => void) => void =
    'requestIdleCallback' in window ? (run) => window.requestIdleCallback(run, { timeout: 3000 }) : (run) => window.setTimeout(run, 500)
  // A failure shows when that page is opened.
  const loads: (() => Promise<unknown>)[] = [...Object.values(workspacePageCode), loadFonts]
  const next = () => {
    const load = loads.shift()
    if (load) idle(() => void load().catch(() => {}).finally(next))
  }
  next()
}

export const router = createRouter({
  history: createWebHashHistory(),
  routes: [
    { path: '/', redirect: { name: 'loading' } },
    { path: '/loading', name: 'loading', component: AppLoadingPage },
    { path: '/brain-login', name: 'brain-login', component: BrainLoginPage },
    { path: '/alpha-bootstrap', name: 'alpha-bootstrap', component: AlphaBootstrapPage },
    { path: '/step1', name: 'step1', component: workspacePageCode.step1 },
    { path: '/step2', name: 'step2', component: workspacePageCode.step2 },
    { path: '/step3', name: 'step3', component: workspacePageCode.step3 },
    { path: '/alphas', name: 'alphas', component: workspacePageCode.alphas },
    { path: '/stats', name: 'stats', component: workspacePageCode.stats },
  ],
})
