// State snapshots as the application sends them, with every member present.

export function snapshot({ backup = {}, settings = {}, ...top } = {}) {
  return {
    platform: 'mac',
    account: 'anna@example.org',
    hubReady: true,
    permission: 'granted',
    ...top,
    backup: {
      enabled: true, running: false, total: 0, done: 0, uploaded: 0, current: '', last: 0, error: '',
      failed: [], failedCount: 0, wifiOnly: false, charging: false,
      bytesSent: 0, bytesTotal: 0, speed: 0, secondsLeft: null, stalled: false,
      ...backup,
    },
    settings: { accent: '#e0407a', theme: 'light', ...settings },
  };
}
