// The steps an animation shows, and the player that shows them: each step
// has words for the list beside the drawing and a mark for the drawing.

// The steps of one command's path (from the binding's apply): its bucket,
// each node compared, then what the command did there.
export function commandSteps(path) {
  const steps = [];
  const { key, bucket } = path;
  steps.push({ text: `"${key}" hashes to bucket #${bucket}`, bucket, rowClass: 'hl-bucket', nodes: new Map() });
  const seen = new Map();
  let expected = 0;
  path.compared.forEach((node) => {
    // A long chain reports its first nodes and its last one compared; the
    // ones between are one step.
    if (node.index > expected) {
      steps.push({
        text: `compare with nodes ${expected + 1} to ${node.index}: other keys`,
        bucket,
        rowClass: 'hl-bucket',
        nodes: new Map(seen),
      });
    }
    expected = node.index + 1;
    const match = node.key === key;
    const nodes = new Map(seen);
    nodes.set(node.key, match ? 'hl-match' : 'hl-compare');
    steps.push({
      text: `compare with node ${node.index + 1}, ${node.key}:${node.value}: ${match ? 'the key' : 'another key'}`,
      bucket,
      rowClass: 'hl-bucket',
      nodes,
    });
    seen.set(node.key, 'hl-passed');
  });
  const done = new Map(seen);
  let text;
  switch (path.action) {
    case 'link':
      text = path.after === undefined
        ? `link ${key}:${path.newValue} as the head of the empty chain`
        : `link ${key}:${path.newValue} after ${path.after}: its next and the new node's prev`;
      done.set(key, 'hl-new');
      break;
    case 'update':
      text = `update ${key}: ${path.oldValue} becomes ${path.newValue}`;
      done.set(key, 'hl-new');
      break;
    case 'unlink':
      text = `unlink ${key}:${path.oldValue}: its neighbours now link to each other`;
      break;
    case 'found':
      text = `found: the value for ${key} is ${path.oldValue}`;
      done.set(key, 'hl-match');
      break;
    default:
      text = path.word === 'd'
        ? `${key} is not in the chain: nothing to delete`
        : `${key} is not in the chain: the value is -1`;
  }
  steps.push({ text, bucket, rowClass: 'hl-bucket', nodes: done });
  return steps;
}

// Where a node's prev points, as the walk of the chain found it: the
// position of a node of the chain, kPrevEmpty, or kPrevElsewhere. symtab's
// own table sends only whether it leads back to the node before.
const kPrevEmpty = -1;
const kPrevElsewhere = -2;
function prevOf(node, index) {
  if (typeof node.prev === 'number') return node.prev;
  return node.prevOk ? index - 1 : kPrevElsewhere;
}

// The link check's walks over one chain: forward along next from the head,
// then back from the last node along the prev pointers the chain holds,
// wherever they lead: each step marks the node whose prev is followed, and
// the walk back ends at a null prev, one that leads out of the chain, or
// one that leads to a node it has passed.
export function linkWalkSteps(bucket, nodes) {
  const steps = [];
  const named = (node) => `${node.key}:${node.value}`;
  nodes.forEach((node, index) => {
    steps.push({
      text: `bucket #${bucket}: next leads to ${named(node)} (${index})`,
      bucket,
      rowClass: 'hl-walk',
      nodes: new Map([[node.key, 'hl-next']]),
    });
  });
  const passed = new Set();
  for (let at = nodes.length - 1; at >= 0 && !passed.has(at);) {
    passed.add(at);
    const node = nodes[at];
    const prev = prevOf(node, at);
    const sound = prev === at - 1;
    let text;
    if (prev === kPrevEmpty) {
      text = at === 0 ? `${named(node)} (0) is the head: its prev is null`
        : `${named(node)} (${at}): its prev is null, though ${named(nodes[at - 1])} comes before it`;
    } else if (prev >= 0 && prev < nodes.length) {
      text = `${named(node)} (${at}): prev leads back to ${named(nodes[prev])} (${prev})`
        + (sound ? '' : at === 0 ? ', where a head\'s prev is null' : `, not to ${named(nodes[at - 1])}`)
        + (passed.has(prev) ? ', which the walk back has passed' : '');
    } else if (prev >= nodes.length) {
      text = `${named(node)} (${at}): its prev leads to a node (${prev}) past those drawn`;
    } else {
      text = `${named(node)} (${at}): its prev leads out of the chain`;
    }
    steps.push({
      text: `bucket #${bucket}: ${text}`,
      bucket,
      rowClass: 'hl-walk',
      nodes: new Map([[node.key, sound ? 'hl-prev' : 'hl-broken']]),
    });
    at = prev >= 0 && prev < nodes.length ? prev : -1;
  }
  return steps;
}

// Plays steps on a drawing and lists them in `list`, the current one
// marked. `pace()` is the delay in milliseconds, or null to wait for
// next() (stepping by hand). A new play() ends the one before.
export class StepPlayer {
  constructor(drawing, list, onChange) {
    this.drawing = drawing;
    this.list = list;
    this.onChange = onChange;
    this.steps = [];
    this.at = -1;
    this.timer = null;
  }

  play(steps, pace) {
    if (steps.length === 0) {
      this.stop();
      this.drawing.clearMark();
      return;
    }
    clearTimeout(this.timer);
    this.steps = steps;
    this.pace = pace;
    this.at = -1;
    this.list.replaceChildren(...steps.map((step) => {
      const item = document.createElement('li');
      item.textContent = step.text;
      return item;
    }));
    this.next();
  }

  // Ends the steps and empties the list.
  stop() {
    clearTimeout(this.timer);
    this.steps = [];
    this.at = -1;
    this.list.replaceChildren();
    this.onChange();
  }

  running() {
    return this.at >= 0 && this.at < this.steps.length - 1;
  }

  next() {
    clearTimeout(this.timer);
    if (this.at >= this.steps.length - 1) return;
    this.at += 1;
    const step = this.steps[this.at];
    [...this.list.children].forEach((item, index) => {
      item.classList.toggle('current', index === this.at);
      item.classList.toggle('done', index < this.at);
    });
    this.keepInSight(this.list.children[this.at]);
    this.drawing.setMark(step.bucket, step.rowClass, step.nodes);
    const delay = this.pace();
    if (delay !== null && this.running()) {
      this.timer = setTimeout(() => this.next(), delay);
    }
    this.onChange();
  }

  // Scrolls the list, and only the list, to the current step.
  keepInSight(item) {
    const { list } = this;
    if (item.offsetTop < list.scrollTop) {
      list.scrollTop = item.offsetTop;
    } else if (item.offsetTop + item.offsetHeight > list.scrollTop + list.clientHeight) {
      list.scrollTop = item.offsetTop + item.offsetHeight - list.clientHeight;
    }
  }

  // Shows the last step at once.
  finish() {
    if (this.steps.length === 0) return;
    this.at = this.steps.length - 2;
    this.next();
  }
}
