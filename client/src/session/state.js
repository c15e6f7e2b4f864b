// The page's session windows: the open windows by session id, the active one, the session
// limit, whether a session is being opened, and the sessions the bridge offers to restore.
export const sessions = { windows: new Map(), activeId: null, maxWindows: 5, pending: false, recoverable: [] };
