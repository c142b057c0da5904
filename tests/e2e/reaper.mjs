#!/usr/bin/env node
// Started beside each browser: ends every browser process of the test HOME once the test
// process is gone, so that a test killed from outside (a ctest time-out) leaves no browser
// behind. Ends by itself once no browser of that HOME runs any more.
// Usage: reaper.mjs TEST_PID HOME
import { browserProcesses, endBrowsers, processRunning } from './processes.mjs';

const testPID = Number.parseInt(process.argv[2], 10);
const home = process.argv[3];
const POLL_MS = 500;

const timer = setInterval(async () => {
  if (browserProcesses(home).length === 0) {
    clearInterval(timer);
  } else if (!processRunning(testPID)) {
    clearInterval(timer);
    await endBrowsers(home);
  }
}, POLL_MS);
