import { createApp } from 'vue'
import '@fontsource/noto-sans-sc/400.css'
import 'material-symbols/outlined.css'
import './styles.css'
import App from './App.vue'
import { router } from './router'

async function start() {
  // Development only: `?mock=1` runs the page against an in-page fake host.
  if (import.meta.env.DEV && new URLSearchParams(window.location.search).has('mock')) {
    const { installMockHost } = await import('./mock/mockHost')
    installMockHost()
  }
  createApp(App).use(router).mount('#app')
}

void start()
