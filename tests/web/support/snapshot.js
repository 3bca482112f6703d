// State snapshots as the application sends them, with every member present.

export function snapshot({ backup = {}, restore = {}, settings = {}, ...top } = {}) {
  return {
    platform: 'mac',
    account: 'anna@example.org',
    hubReady: true,
    permission: 'granted',
    folders: ['/home/anna/Pictures'],
    ...top,
    backup: {
      enabled: true, running: false, total: 0, done: 0, uploaded: 0, current: '', last: 0, error: '',
      failed: [], failedCount: 0, wifiOnly: false, charging: false,
      bytesSent: 0, bytesTotal: 0, speed: 0, secondsLeft: null, stalled: false,
      notCopied: 0, cutShort: false, waitingForHub: false, scanning: false, scanFound: 0, scanToRead: 0, scanRead: 0,
      ...backup,
    },
    restore: {
      running: false, total: 0, done: 0, bytes: 0, current: '', error: '', folder: '', failed: [], failedCount: 0,
      ...restore,
    },
    settings: { accent: '#e0407a', theme: 'light', ...settings },
  };
}
