import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { dialogClosed, dialogNotice, dialogOpened, isTopDialog, message, toasts } from '../src/shell/message'

const g = globalThis as Record<string, unknown>
beforeEach(() => {
  vi.useFakeTimers()
  g.window = globalThis
})
afterEach(() => {
  vi.runAllTimers()
  vi.useRealTimers()
  delete g.window
})

const pageTexts = () => toasts.map((t) => t.text)

describe('messages and dialogs', () => {
  it('shows one message at a time in the top dialog, then hands the last one to the page', () => {
    message.success('over the page')
    const dialog = dialogOpened()
    expect(pageTexts()).toEqual([])

    message.error('保存失败')
    message.error('请先配置 Hook 链接')
    expect(dialogNotice.value?.text).toBe('请先配置 Hook 链接')
    expect(pageTexts()).toEqual([])

    const confirm = dialogOpened()
    expect(isTopDialog(confirm)).toBe(true)
    expect(isTopDialog(dialog)).toBe(false)
    dialogClosed(confirm)
    expect(dialogNotice.value?.text).toBe('请先配置 Hook 链接')

    vi.advanceTimersByTime(1000)
    dialogClosed(dialog)
    expect(dialogNotice.value).toBeNull()
    expect(pageTexts()).toEqual(['请先配置 Hook 链接'])
    // For what was left of its time (an error shows 4.5 s).
    vi.advanceTimersByTime(3400)
    expect(pageTexts()).toEqual(['请先配置 Hook 链接'])
    vi.advanceTimersByTime(200)
    expect(pageTexts()).toEqual([])
  })

  it('lets a message that has run out in a dialog go with it', () => {
    const dialog = dialogOpened()
    message.success('已读取任务参数到左侧配置')
    vi.advanceTimersByTime(3000)
    expect(dialogNotice.value).toBeNull()
    dialogClosed(dialog)
    expect(pageTexts()).toEqual([])
  })
})
