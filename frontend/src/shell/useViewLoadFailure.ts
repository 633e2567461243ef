import { ref, type Ref } from 'vue'
import type { Router } from 'vue-router'

/**
 * Whether the page the user went to could not be opened (its script did not load): the
 * shell then says so in place of the page instead of staying where it was in silence.
 * The next navigation that succeeds clears it.
 */
export function useViewLoadFailure(router: Router): Ref<boolean> {
  const failed = ref(false)
  router.onError((error) => {
    console.error('navigation failed', error)
    failed.value = true
  })
  router.afterEach((_to, _from, failure) => {
    if (!failure) failed.value = false
  })
  return failed
}
