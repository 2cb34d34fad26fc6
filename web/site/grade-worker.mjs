// Runs the grading suite off the page's thread, on an instance of its own:
// the suite's draws start from rand()'s first value only in a fresh one. A
// student's build grades as symtab-grade grades a folder, and also gives
// each test's findings of the grader's own check; symtab's own gives the
// report alone.
// A student's table that traps ends the module, and the suite with it,
// where the grader would end that test alone: the page names the table's
// operation that trapped and shows the report up to that test.
import { loadSymtab } from './symtab-loader.mjs';

let operation = '';
let reportSoFar = '';
self.symtabOperation = (name) => { operation = name; };
self.symtabReport = (text) => { reportSoFar = text; };

self.onmessage = async () => {
  try {
    const symtab = await loadSymtab();
    const graded = symtab.gradeTable ? symtab.gradeTable() : { report: symtab.runGradingSuite(), parts: [] };
    self.postMessage(graded);
  } catch (error) {
    self.postMessage({
      error: operation ? `${operation} stopped with an error: ${error}` : String(error),
      report: reportSoFar,
    });
  }
};
