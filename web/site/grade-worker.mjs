// Runs the grading suite off the page's thread, on an instance of its own:
// the suite's draws start from rand()'s first value only in a fresh one. A
// student's build grades as symtab-grade grades a folder, and also gives
// each test's findings of the grader's own check; symtab's own gives the
// report alone.
import { loadSymtab } from './symtab-loader.mjs';

self.onmessage = async () => {
  try {
    const symtab = await loadSymtab();
    const graded = symtab.gradeTable ? symtab.gradeTable() : { report: symtab.runGradingSuite(), parts: [] };
    self.postMessage(graded);
  } catch (error) {
    self.postMessage({ error: String(error) });
  }
};
