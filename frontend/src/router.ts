import { createRouter, createWebHashHistory } from 'vue-router'
import AppLoadingPage from './pages/AppLoadingPage.vue'
import BrainLoginPage from './pages/BrainLoginPage.vue'
import AlphaBootstrapPage from './pages/AlphaBootstrapPage.vue'

export const WORKSPACE_PAGES = ['step1', 'step2', 'step3', 'alphas', 'stats'] as const
export type WorkspacePage = (typeof WORKSPACE_PAGES)[number]
export const STEP_PAGES = ['step1', 'step2', 'step3']

export const router = createRouter({
  history: createWebHashHistory(),
  routes: [
    { path: '/', redirect: { name: 'loading' } },
    { path: '/loading', name: 'loading', component: AppLoadingPage },
    { path: '/brain-login', name: 'brain-login', component: BrainLoginPage },
    { path: '/alpha-bootstrap', name: 'alpha-bootstrap', component: AlphaBootstrapPage },
    { path: '/step1', name: 'step1', component: () => import('./pages/Step1Page.vue') },
    { path: '/step2', name: 'step2', component: () => import('./pages/Step2Page.vue') },
    { path: '/step3', name: 'step3', component: () => import('./pages/Step3Page.vue') },
    { path: '/alphas', name: 'alphas', component: () => import('./pages/AlphasPage.vue') },
    { path: '/stats', name: 'stats', component: () => import('./pages/StatsPage.vue') },
  ],
})
