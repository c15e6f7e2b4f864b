// The text a failure shows, and whether it is a time limit or an abort.

export function errorText(error) {
  if (error && typeof error.message === 'string' && error.message) return error.message;
  return String(error || '');
}

export function isAbort(error) {
  return !!error && (error.name === 'AbortError' || error.name === 'TimeoutError');
}
