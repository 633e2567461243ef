/** "{h} 小时 {m} 分 {s} 秒", "{m} 分 {s} 秒" or "{s} 秒" for a span in milliseconds. */
export function formatDuration(ms: number): string {
  const total = Math.max(0, Math.round((Number.isFinite(ms) ? ms : 0) / 1000))
  const hours = Math.floor(total / 3600)
  const minutes = Math.floor((total % 3600) / 60)
  const seconds = total % 60
  if (hours > 0) return `${hours} 小时 ${minutes} 分 ${seconds} 秒`
  if (minutes > 0) return `${minutes} 分 ${seconds} 秒`
  return `${seconds} 秒`
}

/** Byte counts for progress lines: "0 B", "512 B", "1.5 KB", "120 MB". */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B'
  if (bytes < 1024) return `${Math.round(bytes)} B`
  const units = ['KB', 'MB', 'GB']
  let value = bytes / 1024
  let unit = 0
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024
    unit += 1
  }
  const text = value >= 100 ? value.toFixed(0) : value.toFixed(1)
  return `${text} ${units[unit]}`
}

/** A whole number with Chinese digit grouping ("10,000"); negatives shown as 0. */
export function formatScore(score: number): string {
  return Math.max(0, Math.round(score)).toLocaleString('zh-CN', { maximumFractionDigits: 0 })
}
