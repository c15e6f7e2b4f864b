// The page's phone: whether one is connected and which, its app list, whether the connection
// was lost for good (until the page reloads), and `away`: ADB keeps the phone offline while it
// tries it again ({since}), else null.
export const phone = { connected: false, serial: '', apps: [], lost: false, away: null };
