import { invoke } from '../bridge'
import type { Option } from './runs'

// Both lists are asked once per page load and shared by every step page and by
// concurrent askers; a failure gives no options (and is asked again next time).
let simulation: Promise<unknown> | null = null
const dataSets = new Map<string, Promise<Option[]>>()

export function simulationOptions(): Promise<unknown> {
  if (!simulation) {
    simulation = invoke('brain_get_simulation_options').catch(() => {
      simulation = null
      return null
    })
  }
  return simulation
}

export interface DataSetQuery {
  instrumentType: string
  region: string
  delay: number
  universe: string
}

export function dataSetOptions(query: DataSetQuery): Promise<Option[]> {
  const key = JSON.stringify([query.instrumentType, query.region, query.delay, query.universe])
  let entry = dataSets.get(key)
  if (!entry) {
    entry = invoke<{ results?: { id?: unknown; name?: unknown }[] }>('brain_get_data_sets', { query })
      .then((answer) =>
        (Array.isArray(answer?.results) ? answer.results : [])
          .filter((r) => typeof r?.id === 'string' && r.id !== '')
          .map((r) => ({
            value: r.id as string,
            label: typeof r.name === 'string' && r.name ? `${r.id} - ${r.name}` : (r.id as string),
          })),
      )
      .catch(() => {
        dataSets.delete(key)
        return []
      })
    dataSets.set(key, entry)
  }
  return entry
}
