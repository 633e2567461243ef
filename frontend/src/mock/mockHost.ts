// A fake core for `npm run dev` with `?mock=1`: enough of the sign-in road and the
// first synchronisation to work on the views without a host.
import type { MockHost } from '../bridge'

export function installMockHost() {
  let emit: (event: string, payload: unknown) => void = () => {}
  let signedIn = false
  let pendingFace = false
  let alphaCount = 0
  const total = 240
  const sync = {
    isRunning: false,
    hasAttempted: false,
    succeeded: false,
    phase: '',
    scopeLabel: null as string | null,
    totalCount: 0,
    scannedCount: 0,
    syncedCount: 0,
    skippedCount: 0,
    failedCount: 0,
    lastError: null as string | null,
    startedAt: null as string | null,
    finishedAt: null as string | null,
  }
  const authentication = { userId: 'MOCK123', tokenExpirySeconds: 14400, permissions: ['TUTORIAL'] }

  const host: MockHost = {
    setEmitter(fn) {
      emit = fn
    },
    async invoke(cmd, args) {
      await new Promise((r) => setTimeout(r, 150))
      const input = (args.input ?? {}) as { username?: string; password?: string }
      switch (cmd) {
        case 'shell_app_info':
          return { name: 'TolvaneAlpha辅助工具', version: '1.0.9' }
        case 'get_runtime_timing_config':
          return { alphaSyncDetailIntervalMs: 50, alphaSyncPageIntervalMs: 200, alphaSubmitPollIntervalMs: 5000 }
        case 'close_startup_splashscreen':
          return null
        case 'brain_bootstrap_auth_state':
          return {
            authenticated: signedIn,
            autoLoggedIn: false,
            hasSavedCredentials: signedIn,
            userId: signedIn ? authentication.userId : null,
            isConsultant: false,
            isReferral: false,
            biometricRequired: false,
            biometricUrl: null,
          }
        case 'brain_login':
          if (input.password === 'wrong') throw '账号或密码错误'
          if (input.username?.startsWith('face')) {
            pendingFace = true
            return { status: 'biometricRequired', biometric_url: 'https://example.invalid/face/123' }
          }
          signedIn = true
          return { status: 'authenticated', authentication, profile: {}, stored_user: { brainUserId: 'MOCK123' } }
        case 'brain_complete_biometric_login':
          if (!pendingFace) throw '当前没有待完成人脸认证，请先重新登录 Brain 账号'
          pendingFace = false
          signedIn = true
          return { authentication, profile: {}, stored_user: { brainUserId: 'MOCK123' } }
        case 'brain_get_alpha_bootstrap_state':
          return { alphaCount, requiresInitialSync: alphaCount === 0 }
        case 'brain_get_alpha_sync_status':
          return { ...sync }
        case 'brain_sync_all_alphas':
          if (!sync.isRunning) {
            Object.assign(sync, {
              isRunning: true,
              hasAttempted: false,
              succeeded: false,
              phase: '正在准备同步线上 Alpha',
              totalCount: 0,
              scannedCount: 0,
              syncedCount: 0,
              startedAt: new Date().toISOString(),
            })
            const timer = setInterval(() => {
              sync.totalCount = total
              sync.scannedCount = Math.min(total, sync.scannedCount + 7)
              sync.syncedCount = sync.scannedCount
              sync.phase = `正在同步 Alpha A${sync.scannedCount}`
              if (sync.scannedCount >= total) {
                clearInterval(timer)
                alphaCount = total
                Object.assign(sync, {
                  isRunning: false,
                  hasAttempted: true,
                  succeeded: true,
                  phase: '线上 Alpha 同步完成',
                  finishedAt: new Date().toISOString(),
                })
              }
              emit('alphas:sync-updated', { ...sync })
            }, 300)
          }
          return { ...sync }
        case 'brain_get_simulation_rate_limit_status':
          return { limit: 5000, remaining: 4200, resetSeconds: 3600, updatedAt: null }
        case 'brain_get_task_concurrency_status':
          return { activeCount: 1, maxConcurrent: 3, availableCount: 2 }
        case 'brain_get_challenge_leaderboard':
          return { score: 9999.6, level: 'Expert' }
        case 'brain_get_stats_dashboard':
          return {
            overview: {
              totalAlphas: 240,
              qualifiedCount: 40,
              pendingSelfCorrelationPoolCount: 28,
              checkedSelfCorrelationCount: 20,
              submittableCount: 9,
              submittedCount: 12,
              recentNewCount: 31,
            },
            colorDistribution: [
              { label: 'UNSET', value: 150 },
              { label: 'GREEN', value: 40 },
              { label: 'RED', value: 50 },
            ],
            gradeDistribution: [
              { label: 'GOOD', value: 20 },
              { label: 'AVERAGE', value: 80 },
              { label: 'INFERIOR', value: 140 },
            ],
            stagePerformance: ['STEP1', 'STEP2', 'STEP3'].map((label, i) => ({
              label,
              taskCount: 3 - i,
              totalCount: 900 - 300 * i,
              queuedCount: 10,
              runningCount: 3,
              successCount: 800 - 300 * i,
              failedCount: 40,
            })),
            parameterPerformance: [],
            blockers: [
              { label: 'Sharpe 不足', value: 160 },
              { label: 'Fitness 不足', value: 170 },
              { label: 'Turnover 不合适', value: 20 },
              { label: 'Checks 失败', value: 30 },
              { label: 'Self Corr 过高', value: 8 },
            ],
          }
        case 'brain_get_parameter_performance_stats':
          return [
            { stageLabel: 'STEP1', datasetId: 'fundamental6', neutralization: 'SUBINDUSTRY', region: 'USA', delay: 1, universe: 'TOP3000', totalCount: 300, qualifiedCount: 12, qualifiedRate: 0.04 },
            { stageLabel: 'STEP1', datasetId: 'analyst4', neutralization: 'INDUSTRY', region: 'USA', delay: 1, universe: 'TOP3000', totalCount: 100, qualifiedCount: 12, qualifiedRate: 0.12 },
            { stageLabel: 'STEP2', datasetId: 'fundamental6', neutralization: 'MARKET', region: 'USA', delay: 1, universe: 'TOP1000', totalCount: 40, qualifiedCount: 9, qualifiedRate: 0.225 },
          ]
        case 'brain_list_local_alphas': {
          const q = (args.query ?? {}) as { limit?: number; offset?: number }
          const colors = ['RED', 'YELLOW', 'GREEN', 'BLUE', 'PURPLE', null]
          const grades = ['SPECTACULAR', 'EXCELLENT', 'GOOD', 'AVERAGE', 'INFERIOR', null]
          const all = Array.from({ length: alphaCount }, (_, i) => ({
            alphaId: `A${String(i).padStart(5, '0')}`,
            name: i % 3 ? `alpha_${i}` : null,
            expression: `rank(ts_mean(close, ${5 + (i % 20)}))`,
            grade: grades[i % 6],
            color: colors[i % 6],
            tag: i % 4 ? 'step1' : null,
            region: 'USA',
            universe: 'TOP3000',
            delay: 1,
            neutralization: 'SUBINDUSTRY',
            sharpe: 0.5 + (i % 17) / 10,
            fitness: 0.3 + (i % 13) / 10,
            returns: 0.05 + (i % 7) / 100,
            turnover: 0.1 + (i % 9) / 100,
            selfCorrelation: i % 5 ? 0.3 + (i % 6) / 10 : null,
            submissionOverride: i % 11 === 0,
            submissionOverrideReason: null,
            status: 'UNSUBMITTED',
            dateCreated: '2026-12-01T08:00:00Z',
            dateSubmitted: null,
          }))
          const offset = q.offset ?? 0
          return { total: all.length, items: all.slice(offset, offset + (q.limit ?? 20)) }
        }
        case 'brain_get_qualified_alpha_check_status':
          return { isRunning: false, phase: '', totalSubmittedCount: 0, processedSubmittedCount: 0, cachedSubmittedCount: 0, totalTargetCount: 0, processedTargetCount: 0, successTargetCount: 0, failedTargetCount: 0, submittableTargetCount: 0, blockedTargetCount: 0, currentAlphaId: null, lastError: null, startedAt: null, finishedAt: null }
        case 'get_feishu_notification_config':
          return { webhookUrl: '', secret: '', eventSettings: { qualifiedFound: true, taskCompleted: false, taskFailed: true, alphaSyncCompleted: true, qualifiedCheckCompleted: true } }
        case 'save_feishu_notification_config':
          return null
        case 'send_feishu_test_notification':
          throw '飞书通知地址不能为空'
        case 'fetch_app_update':
          return { currentVersion: '1.0.9', version: '1.1.0', notes: '## 更新\n1、修复同步\n2、新增统计', pubDate: null, isForceUpdate: false, downloadUrl: 'https://example.invalid/a.tar.gz', signature: 'x' }
        case 'install_app_update':
          throw 'updater: download failed'
        default:
          throw `Command ${cmd} not found`
      }
    },
  }
  ;(window as unknown as { __zyqMockHost: MockHost }).__zyqMockHost = host
}
