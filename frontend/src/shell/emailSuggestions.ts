export const MAIL_DOMAINS = [
  'gmail.com',
  'qq.com',
  '163.com',
  '126.com',
  'outlook.com',
  'hotmail.com',
  'foxmail.com',
  'sina.com',
  'sohu.com',
  'yahoo.com',
  'icloud.com',
  'live.com',
  'yeah.net',
  'aliyun.com',
  '139.com',
  'msn.com',
  'protonmail.com',
]

/** Addresses offered below the e-mail field for what has been typed so far. */
export function emailSuggestions(input: string): string[] {
  const text = input.trim()
  if (text === '') return []
  const parts = text.split('@')
  const name = parts[0].trim()
  if (name === '') return []
  const domainPart = (parts[1] ?? '').trim().toLowerCase()
  return MAIL_DOMAINS.filter((domain) => domain.startsWith(domainPart)).map((domain) => `${name}@${domain}`)
}

/** The form's "ready" look: something@something.something, with no blanks. */
export function looksLikeEmail(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text)
}
