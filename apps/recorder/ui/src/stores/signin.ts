// The sign-in screen's fields and its three actions (sign in, reset mail, sign up), which report
// through the panel's busy flag and error text. The fields outlive the screen: after a sign-out the
// form shows the address as it was sent, and no password.

import { openSitePage } from '../bridge';
import { sendResetMail, submitSignIn, type AuthApi, type SignInForm } from '../web/auth';
import type { StatusStore } from './status';
import { Store } from '../store';

export interface SignInState {
  email: string;
  password: string;
  showPassword: boolean;
  notice: string;
}

export class SignInStore extends Store<SignInState> {
  readonly #api: AuthApi;
  readonly #status: StatusStore;

  constructor(api: AuthApi, status: StatusStore) {
    super({ email: '', password: '', showPassword: false, notice: '' });
    this.#api = api;
    this.#status = status;
  }

  email = (email: string): void => this.change({ email });
  password = (password: string): void => this.change({ password });
  toggleShow = (): void => this.change({ showPassword: !this.state.showPassword });

  /** The form as the sign-in operations read and write it, with the fields as they are now. */
  #form(): SignInForm {
    return {
      email: this.state.email,
      password: this.state.password,
      setBusy: this.#status.formBusy,
      setError: this.#status.setError,
      setNotice: (notice) => this.change({ notice }),
      setEmail: this.email,
      setPassword: this.password,
    };
  }

  submit = (): Promise<void> => submitSignIn(this.#api, this.#form());
  forgot = (): Promise<void> => sendResetMail(this.#api, this.#form());
  signUp = (): void => void openSitePage('/signup');
}
