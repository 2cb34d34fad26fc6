// The README's picture of the class page: a made-up class of ten graded by
// build/default/symtab-grade (make web-test builds it), its page opened in
// Debian's chromium from the disk, as the page's browser test opens it, and
// saved as web/screenshot-class-page.png.
//
//   node web/class-page-screenshot.mjs
import path from 'node:path';

import { gradeClass } from './test/class-support.mjs';
import { launchChromium, repo } from './test/support.mjs';

const kClass = {
  'Ada Lovelace': 'sound',
  'Émile Borel': 'sound',
  'Grace Hopper': 'sound',
  'Zoë Kravitz': 'sound',
  "Siobhán O'Neill": 'throws',
  'Alan Turing': 'null-deref',
  'Edsger Dijkstra': 'loses-keys',
  'Barbara Liskov': 'endless-loop',
  'Donald Knuth': 'head-insertion',
  'Ken Thompson': 'misnamed-method',
};

const { url } = gradeClass(path.join(repo, 'build/web/class-page-screenshot'), kClass);
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.goto(url);
  const out = path.join(repo, 'web/screenshot-class-page.png');
  await page.screenshot({ path: out, fullPage: true });
  console.log(out);
} finally {
  await browser.close();
}
