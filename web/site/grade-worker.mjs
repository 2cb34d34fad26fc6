// Runs the grading suite off the page's thread, on an instance of its own:
// the suite's draws start from rand()'s first value only in a fresh one.
import { loadSymtab } from './symtab-loader.mjs';

self.onmessage = async () => {
  try {
    const symtab = await loadSymtab();
    self.postMessage({ report: symtab.runGradingSuite() });
  } catch (error) {
    self.postMessage({ error: String(error) });
  }
};
