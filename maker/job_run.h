#pragma once
// One worker job from its start to its end: the status block set running,
// the job's log, its report (which also hears the outside programs the job
// runs), the procedure's pass, and the end published from the report.
#include <functional>
#include <string>

#include "maker/job_report.h"

// kind and what as the job log takes them. The pass fills the report; every
// object it holds is gone before the job counts as ended.
void runJob(const std::string& kind, const std::string& what, const std::function<void(JobReport&)>& pass);
