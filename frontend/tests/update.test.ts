import { describe, expect, it } from 'vitest'
import { renderReleaseNotes } from '../src/shell/releaseNotes'
import {
  applyUpdateProgress,
  emptyDownloadState,
  isDeclined,
  isInstallableOffer,
  updateButtonText,
  updateProgressDetail,
} from '../src/shell/update'

describe('release notes', () => {
  it.each([
    ['', '<p>无更新说明</p>'],
    ['  \r\n ', '<p>无更新说明</p>'],
    ['1、修复同步\n2、 新增统计', '<ol><li>修复同步</li><li>新增统计</li></ol>'],
    ['## 新功能\n- 一\n* 二\n\n正文一\n正文二', '<h2>新功能</h2><ul><li>一</li><li>二</li></ul><p>正文一<br>正文二</p>'],
    ['```js\n<b>x</b>\n```', '<pre data-lang="js"><code>&lt;b&gt;x&lt;/b&gt;</code></pre>'],
    [
      '见 [说明](https://example.com/a) 与 `code` **粗** *斜*',
      '<p>见 <a href="https://example.com/a" target="_blank" rel="noopener noreferrer">说明</a> 与 <code>code</code> <strong>粗</strong> <em>斜</em></p>',
    ],
    ['[坏链接](javascript:alert(1)) <script>', '<p>[坏链接](javascript:alert(1)) &lt;script&gt;</p>'],
  ])('%j', (notes, html) => expect(renderReleaseNotes(notes)).toBe(html))
})

describe('update progress', () => {
  it('counts pieces against the announced length and ends at 100', () => {
    const state = { ...emptyDownloadState(), isDownloading: true, version: '1.1.0' }
    applyUpdateProgress(state, { event: 'Started', data: { contentLength: 4096 } })
    applyUpdateProgress(state, { event: 'Progress', data: { chunkLength: 1024 } })
    expect(state.progress).toBe(25)
    expect(updateButtonText(true, state)).toBe('更新中 25%')
    expect(updateProgressDetail(state)).toBe('1.0 KB / 4.0 KB')
    applyUpdateProgress(state, { event: 'Finished' })
    expect(state).toMatchObject({ progress: 100, phase: '下载完成，正在启动安装...' })
  })

  it('shows only the downloaded amount without a length', () => {
    const state = { ...emptyDownloadState(), isDownloading: true }
    applyUpdateProgress(state, { event: 'Started', data: { contentLength: null } })
    applyUpdateProgress(state, { event: 'Progress', data: { chunkLength: 2048 } })
    expect(state.progress).toBe(0)
    expect(updateButtonText(true, state)).toBe('更新中...')
    expect(updateProgressDetail(state)).toBe('2.0 KB')
  })

  it('labels the menu entry and recognises a declined offer', () => {
    expect(updateButtonText(true, emptyDownloadState())).toBe('检查中...')
    expect(updateButtonText(false, emptyDownloadState())).toBe('检查更新')
    expect(isDeclined('cancel')).toBe(true)
    expect(isDeclined(new Error('Dialog CLOSED'))).toBe(true)
    expect(isDeclined('network down')).toBe(false)
  })
})

describe('offers', () => {
  it('shows only offers with a download and a signature', () => {
    expect(isInstallableOffer(null)).toBe(false)
    expect(isInstallableOffer({ version: '2.0.0', isForceUpdate: true, downloadUrl: null, signature: null })).toBe(false)
    expect(isInstallableOffer({ version: '2.0.0', downloadUrl: 'https://x', signature: null })).toBe(false)
    expect(isInstallableOffer({ version: '2.0.0', downloadUrl: 'https://x', signature: 's' })).toBe(true)
  })

  it('renders markup in notes and links as text', () => {
    const evil = '"><img src=x onerror=alert(1)>'
    const html = renderReleaseNotes(`说明 ${evil}\n[点我](https://e.com/${evil}) \u0000x\u0000`)
    expect(html).not.toContain('<img')
    expect(html).toContain('&quot;&gt;&lt;img src=x onerror=alert(1)&gt;')
    expect(html).not.toContain('undefined')
  })
})
