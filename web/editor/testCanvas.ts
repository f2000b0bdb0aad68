// Moved to testing/; kept only for the one test that still imports it from here.
export * from '../testing/testCanvas';
