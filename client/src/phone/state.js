// The page's phone: whether one is connected and which, its app list, and whether the
// connection was lost for good (until the page reloads).
export const phone = { connected: false, serial: '', apps: [], lost: false };
