// What the native side provides to every page before any page script runs.
export {};

declare global {
  type NativeEventHandler = (payload: unknown) => void;

  interface VelluminInjected {
    label?: string;
    // Event name -> handlers; `dispatch` calls each with the event's payload.
    listeners?: Map<string, Set<NativeEventHandler>>;
    dispatch?: (name: string, payload: unknown) => void;
    // Sends one command text; the only sender the native side trusts.
    post?: (text: string) => Promise<unknown>;
  }

  interface Window {
    __VELLUMIN__?: VelluminInjected;
  }
}
