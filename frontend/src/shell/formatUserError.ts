const RETRY = '请稍后重试'
const NETWORK_FRAGMENTS = [
  'failed to call',
  'returned error status',
  'timed out',
  'timeout',
  'network',
  'expected iso 8601',
  'invalid args',
  'missing required key',
  'http',
  'status code',
]

function messageOf(error: unknown): string {
  if (typeof error === 'string' && error.trim() !== '') return error.trim()
  if (error && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message
    if (typeof message === 'string') return message.trim()
  }
  return ''
}

function withReason(fallback: string, reason: string): string {
  // reason ends with "请稍后重试" or is a full sentence asking to retry.
  if (fallback.includes(RETRY)) return fallback.replace(RETRY, reason)
  return `${fallback}，${reason}`
}

/** The text shown to the user for a failed operation: Chinese texts pass unchanged. */
export function formatUserError(error: unknown, fallback = '操作失败，请稍后重试'): string {
  const message = messageOf(error)
  const base = fallback.trim() || '操作失败'
  const asksRetry = base.includes(RETRY)
  const plain = () => (asksRetry ? base : `${base}，${RETRY}`)
  if (message === '') return plain()
  if (/[\u4e00-\u9fa5]/.test(message)) return message
  const lower = message.toLowerCase()
  if (lower.includes('alpha submit rejected') || lower.includes('alpha submit failed')) return '提交未通过'
  if (lower.includes('polling timed out')) return withReason(base, '等待时间过长，请稍后重试')
  if (NETWORK_FRAGMENTS.some((fragment) => lower.includes(fragment))) {
    return withReason(base, '请求服务失败，请检查网络后重试')
  }
  return plain()
}
