// Runs the grading suite off the page's thread, on an instance of its own:
// the suite's draws start from rand()'s first value only in a fresh one. A
// student's build grades as symtab-grade grades a folder, and also gives
// each test's findings of the grader's own check; symtab's own gives the
// report alone.
//
// A student's table that traps (a WebAssembly RuntimeError) ends the
// instance, where the grader's host would end that test alone. The suite
// then runs again on a fresh instance, handed the outcomes of the tests
// before, which it does not run again, and the ending of the one that
// trapped; its report from that test's header on follows the report so
// far. Each trap moves on by one test at least, so this ends.
import { errorText, loadSymtab } from './symtab-loader.mjs';

// The parts of the suite: its tests and the closing report.
const kParts = 15;

let operation = '';
self.symtabOperation = (name) => { operation = name; };

// `unseen` says what of a student's table the page's build could not see
// (table.json's chainsUnread and placementUnchecked), which the report says
// as symtab-grade's does.
async function grade(module, unseen) {
  const symtab = await loadSymtab(undefined, module);
  if (!symtab.gradeTable) return { report: symtab.runGradingSuite(), parts: [] };
  const outcomes = [];
  let before = '';
  let trapped = null;
  for (let run = 0; run <= kParts; run += 1) {
    const instance = run === 0 ? symtab : await loadSymtab(undefined, module);
    // Where this instance's report takes over from the one before.
    let from = null;
    let soFar = '';
    self.symtabReport = (text) => {
      if (from === null) from = run === 0 ? 0 : text.length;
      soFar = text;
    };
    self.symtabPartDone = (outcome) => outcomes.push(outcome);
    operation = '';
    try {
      const graded = instance.gradeTable(outcomes.slice(), trapped, unseen);
      return { ...graded, report: before + graded.report.slice(from ?? 0) };
    } catch (error) {
      before += soFar.slice(from ?? 0);
      if (!(error instanceof WebAssembly.RuntimeError)) {
        return { error: operation ? `${operation} stopped with an error: ${error}` : String(error), report: before };
      }
      // The grader's kind of ending for a host that ended (kEnded), in the
      // page's words.
      trapped = {
        kind: 0, status: 0, operation, detail: `ended by a WebAssembly trap (${errorText(error)})`,
      };
    }
  }
  return { error: 'the table trapped in every test', report: before };
}

// The message names the module to grade, and what of the table is unseen.
self.onmessage = async ({ data: { module, unseen } }) => {
  try {
    self.postMessage(await grade(module, unseen ?? {}));
  } catch (error) {
    self.postMessage({ error: String(error) });
  }
};
