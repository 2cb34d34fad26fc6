// A class graded by the real symtab-grade into a folder of the caller's,
// for the class page's browser test and for its screenshot.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { repo } from './support.mjs';

export const gradeProgram = path.join(repo, 'build/default/symtab-grade');
const tables = path.join(repo, 'tests/tables');

// A table of the caller's own: the sound table (tests/tables/sound) with
// `hooks` defined before its header, in class/FOLDER.
function hookedTable(folder, hooks) {
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'SymbolTable.h'), `${hooks}\n#include "../sound/SymbolTable.h"\n`);
  fs.writeFileSync(path.join(folder, 'SymbolTable.cpp'),
    '#include "SymbolTable.h"\n#include "../sound/SymbolTable.cpp"\n');
}

// Grades a class into WORK/results, made afresh: `submissions` maps each
// folder's name to a table of tests/tables or to { hooks } for a table of
// the caller's. The sound table sits beside them, for their includes, and
// is not graded. Returns the results folder, the page's file URL and the
// grader's standard output.
export function gradeClass(work, submissions, flags = []) {
  fs.rmSync(work, { recursive: true, force: true });
  const klass = path.join(work, 'class');
  fs.mkdirSync(klass, { recursive: true });
  fs.cpSync(path.join(tables, 'sound'), path.join(klass, 'sound'), { recursive: true });
  for (const [name, table] of Object.entries(submissions)) {
    const folder = path.join(klass, name);
    if (typeof table === 'string') {
      fs.cpSync(path.join(tables, table), folder, { recursive: true });
    } else {
      hookedTable(folder, table.hooks);
    }
  }
  const results = path.join(work, 'results');
  const stdout = execFileSync(gradeProgram, [
    '--no-sanitize', '--jobs', '4', '--time-limit', '1', '--build-share', path.join(klass, 'sound'),
    '--out', results, '--', ...Object.keys(submissions)], { cwd: klass, stdio: ['ignore', 'pipe', 'pipe'] });
  return {
    results,
    url: pathToFileURL(path.join(results, 'index.html')).href,
    summary: stdout.toString('utf8'),
  };
}
