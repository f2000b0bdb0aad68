// Snapshots of the annotation layer, newest on top. Each one is a full copy of
// the layer, so the depth is capped to bound memory.
export const undoLimit = 50;

export class UndoStack<T> {
  private items: T[] = [];

  constructor(private readonly limit = undoLimit) {}

  push(item: T) {
    this.items.push(item);
    if (this.items.length > this.limit) this.items.shift();
  }

  pop(): T | undefined {
    return this.items.pop();
  }

  top(): T | undefined {
    return this.items.at(-1);
  }

  clear() {
    this.items = [];
  }

  get size() {
    return this.items.length;
  }

  toArray(): readonly T[] {
    return [...this.items];
  }
}
