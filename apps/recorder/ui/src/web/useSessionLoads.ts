// The loads that follow the session: the account's profile and the token handed to artwork stills.
// Both run again on every change of the session (token refreshes included) and drop a result that
// arrives after the session changed again.

import type { Session } from '@supabase/auth-js';
import { useEffect, useState } from 'react';
import type { AuthApi } from './auth';
import { accessToken, fetchProfile, type AccountProfile } from './client';

export function useSessionLoads(api: AuthApi, session: Session | null) {
  const [profile, setProfile] = useState<AccountProfile | null>(null);
  const [stillToken, setStillToken] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    if (!session) {
      setProfile(null);
      setStillToken(null);
      return;
    }
    accessToken(api, session)
      .then(fetchProfile)
      .then(
        (answer) => current && setProfile(answer),
        () => current && setProfile(null),
      );
    accessToken(api, session).then(
      (token) => current && setStillToken(token),
      () => current && setStillToken(null),
    );
    return () => {
      current = false;
    };
  }, [api, session]);

  return { profile, stillToken };
}
